"""The ring buffer for time series (numpy)."""
import numpy as np
import pytest

from Quorvel.config.nodes_default.pkg_containers.utils.omblivar import Omblivar


def state(buffer):
    return buffer.index, buffer.size, buffer.total_added


def test_new_buffer_is_empty_and_has_no_x_values():
    buffer = Omblivar(5)
    view = buffer.get_view()
    assert view.shape == (0,) and view.dtype == np.float64
    assert buffer.get_view_x() is None
    assert state(buffer) == (0, 0, 0)
    assert Omblivar(10.9).capacity == 10


def test_view_before_full_shares_storage_and_after_full_is_a_copy():
    buffer = Omblivar(5)
    for value in (1, 2, 3):
        buffer.append(value)
    view = buffer.get_view()
    assert view.tolist() == [1, 2, 3] and state(buffer) == (3, 3, 3)
    view[0] = 42
    assert buffer.data[0] == 42

    for value in (4, 5, 6, 7):
        buffer.append(value)
    full = buffer.get_view()
    assert full.tolist() == [3, 4, 5, 6, 7] and state(buffer) == (2, 5, 7)
    full[0] = -1
    assert buffer.get_view().tolist() == [3, 4, 5, 6, 7]


@pytest.mark.parametrize("before, block, slots, expected_state, view", [
    ([1, 2, 3], [4, 5, 6, 7], [6, 7, 3, 4, 5], (2, 5, 7), [3, 4, 5, 6, 7]),
    ([], list(range(12)), [7, 8, 9, 10, 11], (0, 5, 5), [7, 8, 9, 10, 11]),
    ([1, 2], list(range(12)), [10, 11, 7, 8, 9], (2, 5, 7), [7, 8, 9, 10, 11]),
    ([1], [2, 3], None, (3, 3, 3), [1, 2, 3]),
])
def test_extend_wraps_and_keeps_only_the_last_capacity_values(before, block, slots, expected_state, view):
    buffer = Omblivar(5)
    for value in before:
        buffer.append(value)
    buffer.extend(np.array(block, dtype=np.float64))
    if slots is not None:
        assert buffer.data.tolist() == slots
    assert state(buffer) == expected_state
    assert buffer.get_view().tolist() == view


def test_empty_extend_changes_nothing_even_with_x_values():
    buffer = Omblivar(5)
    buffer.extend(np.array([]), np.array([]))
    assert state(buffer) == (0, 0, 0) and buffer.x_data is None


def test_x_values_are_made_on_first_need_and_line_up():
    buffer = Omblivar(5)
    buffer.append(1.0)
    assert buffer.x_data is None
    buffer.append(2.0, 10.0)
    assert buffer.get_view_x().tolist() == [0.0, 10.0]
    buffer.append(3.0)
    assert buffer.get_view_x().tolist() == [0.0, 10.0, 0.0]
    buffer.extend(np.array([4.0, 5.0, 6.0]), np.array([40.0, 50.0, 60.0]))
    assert buffer.get_view().tolist() == [2.0, 3.0, 4.0, 5.0, 6.0]
    assert buffer.get_view_x().tolist() == [10.0, 0.0, 40.0, 50.0, 60.0]


def test_integer_buffer_keeps_its_type_and_x_values_are_float64():
    buffer = Omblivar(4, dtype=np.int32)
    buffer.append(3, 1)
    assert buffer.get_view().dtype == np.int32
    assert buffer.get_view_x().dtype == np.float64


def test_failed_writes_leave_the_counters_unchanged():
    buffer = Omblivar(5)
    buffer.append(1.0)
    with pytest.raises(ValueError):
        buffer.append("not a number")
    with pytest.raises(ValueError):
        buffer.extend(np.array([1.0, 2.0]), np.array([1.0, 2.0, 3.0]))
    assert state(buffer) == (1, 1, 1)

    empty = Omblivar(0)
    with pytest.raises(Exception):
        empty.append(1.0)
    with pytest.raises(Exception):
        empty.extend(np.array([1.0]))
    empty.extend(np.array([]))
    assert state(empty) == (0, 0, 0)
    with pytest.raises(ValueError):
        Omblivar(-1)
