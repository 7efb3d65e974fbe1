#pragma once
// Python records (the classes of ostrelm) to and from the C records of the
// DDS library. A record class names its IDL record in `_dds_record`; its
// fields are read and set as attributes by the field names of the type
// table. Sequences come back as NumPy arrays of their element type.

#include <pybind11/pybind11.h>

#include "lib/bus_types.h"
#include "lib/sample.h"

namespace quorvel::dds::python {

namespace py = pybind11;

// The record type a Python record class stands for; TypeError when the class
// is not a record class of the data bus.
const RecordType& record_type_of(const py::handle& record_class);

// Checks the type of every field of `record` (missing fields and wrong types
// raise TypeError naming the field); values are not range-checked.
void check_record_fields(const py::handle& record, const RecordType& type);

// The C record of `record`: TypeError for a missing or wrongly typed field,
// OverflowError for a value the field cannot hold.
Sample to_sample(const py::handle& record, const RecordType& type);

// A new instance of `record_class` holding the sample's fields.
py::object from_sample(const SampleView& sample, const py::handle& record_class);

// The Quality enumeration class that ostrelm registered (None before).
py::object quality_class();
void set_quality_class(py::object cls);

}  // namespace quorvel::dds::python
