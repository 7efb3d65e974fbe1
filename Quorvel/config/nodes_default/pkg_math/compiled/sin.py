import math
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class CreateSinusWave(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        frequency = kwargs.get("Frequency")
        amplitude = kwargs.get("Amplitude")
        sampling_rate = kwargs.get("Sampling Rate")
        duration = kwargs.get("Duration (s)")
        buffer = []
        total_samples = int(sampling_rate * duration)
        for n in range(total_samples):
            t = n / sampling_rate
            y = amplitude * math.sin(2 * math.pi * frequency * t)
            buffer.append(y)
        return {"Sinus Buffer": buffer}
