"""The data-type registry: a channel's data-type name to its sample record,
its batch record (None for "bool" and "string") and the NumPy element type
of a batch's values (None for "string")."""
from typing import Optional

import numpy

from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import (
    BoolSample,
    Float32Batch,
    Float32Sample,
    Float64Batch,
    Float64Sample,
    Int8Batch,
    Int8Sample,
    Int16Batch,
    Int16Sample,
    Int32Batch,
    Int32Sample,
    Int64Batch,
    Int64Sample,
    StringSample,
    Uint8Batch,
    Uint8Sample,
    Uint16Batch,
    Uint16Sample,
    Uint32Batch,
    Uint32Sample,
    Uint64Batch,
    Uint64Sample,
)

GRAVIMUND: "dict[str, tuple[type, Optional[type], Optional[type]]]" = {
    "float64": (Float64Sample, Float64Batch, numpy.float64),
    "float32": (Float32Sample, Float32Batch, numpy.float32),
    "int64": (Int64Sample, Int64Batch, numpy.int64),
    "int32": (Int32Sample, Int32Batch, numpy.int32),
    "int16": (Int16Sample, Int16Batch, numpy.int16),
    "int8": (Int8Sample, Int8Batch, numpy.int8),
    "uint64": (Uint64Sample, Uint64Batch, numpy.uint64),
    "uint32": (Uint32Sample, Uint32Batch, numpy.uint32),
    "uint16": (Uint16Sample, Uint16Batch, numpy.uint16),
    "uint8": (Uint8Sample, Uint8Batch, numpy.uint8),
    "bool": (BoolSample, None, numpy.bool_),
    "string": (StringSample, None, None),
}
