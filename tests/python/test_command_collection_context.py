"""The collection context as node packages use it: a context manager over the
one process-wide slot, nesting, failures passing through, and the composite
pushed as one step on the undo stack."""

import pytest

from Quorvel.core.commands import CommandCollectionContext, UndoStack


def test_with_block_sets_and_restores_the_current_context():
    assert CommandCollectionContext.get_current() is None
    assert not CommandCollectionContext.is_active()
    with CommandCollectionContext("Delete nodes") as outer:
        assert CommandCollectionContext.get_current() is outer
        assert CommandCollectionContext.is_active()
        assert outer.description == "Delete nodes"
        with pytest.raises(ValueError):
            with CommandCollectionContext() as inner:
                assert CommandCollectionContext.get_current() is inner
                assert inner.description == "Complex Operation"
                raise ValueError("passes through")
        assert CommandCollectionContext.get_current() is outer
        assert not inner.is_collecting
    assert CommandCollectionContext.get_current() is None
    assert not outer.is_collecting


def test_left_context_reentered_is_current_but_not_active():
    ctx = CommandCollectionContext("x")
    with ctx:
        pass
    with ctx:
        assert CommandCollectionContext.get_current() is ctx
        assert not CommandCollectionContext.is_active()


def test_composite_pushed_on_the_stack_is_one_step():
    stack = UndoStack()
    with CommandCollectionContext("Paste") as ctx:
        main = ctx.get_main_command()
        assert main.text() == "Paste"
        assert main.commands == [] and main.node_recreation_commands == []
        main.mark_as_executed()
        stack.push(main)
    assert stack.count() == 1
    assert stack.undoText() == "Paste"
    stack.undo()
    assert stack.canRedo() and stack.index() == 0
    stack.redo()
    assert stack.command(0).text() == "Paste"
