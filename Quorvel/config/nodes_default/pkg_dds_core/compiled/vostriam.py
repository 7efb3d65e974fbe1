from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class VostriamNode(CompiledNode):
    """Creates a channel on the network: its value and batch topics behind one
    writer, and its descriptor published once on "/meta" + its path."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        from Quorvel._quorvel_dds import DataWriter, Topic, qos_profile
        from Quorvel.config.nodes_default.pkg_dds_core.utils.channels import ChannelWriter, meta_topic_name
        from Quorvel.config.nodes_default.pkg_dds_core.utils.handles import ChannelHandle
        from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import ChannelDescriptor
        from Quorvel.config.nodes_default.pkg_dds_core.utils.qos import META_QOS

        network = kwargs.get("Network")
        if not network or not hasattr(network, "participant"):
            raise ValueError("Create Channel requires a valid Network input.")
        participant = network.participant
        if participant.is_closed:
            raise ValueError("Network is closed")
        topic_id = kwargs.get("Name", "/daq/ch0")
        data_type = kwargs.get("Data Type", "float64")
        delivery = kwargs.get("Delivery", "reliable")
        writer = ChannelWriter(participant, topic_id, data_type, qos_profile(str(delivery)))

        def text(key, default=""):
            value = kwargs.get(key, default)
            return "" if value is None else str(value)

        def number(key, default):
            value = kwargs.get(key, default)
            try:
                return float(value)
            except (TypeError, ValueError):
                raise ValueError(key + " must be a number, not " + repr(value)) from None

        descriptor = ChannelDescriptor(
            topic_id=topic_id, name=text("Name"), channel_name=text("Channel Name"),
            category=str(self.ctx_args.get("category", "")), module_type=text("Module Type"),
            device_type=text("Device Type"), device_id=text("Device ID"), unit=text("Unit"),
            range_min=number("Range Min", 0.0), range_max=number("Range Max", 100.0), data_type=data_type,
            sample_rate_hz=number("Sample Rate (Hz)", 100.0), group="")
        meta_writer = DataWriter(participant, Topic(participant, meta_topic_name(topic_id), ChannelDescriptor, META_QOS))
        meta_writer.write(descriptor)
        return {"Channel": ChannelHandle(topic_id=topic_id, data_type=data_type, descriptor=descriptor,
                                         domain_id=network.domain_id, qos_profile=str(delivery), writer=writer,
                                         meta_writer=meta_writer)}
