"""Helpers for testing the default node packages against plain Python.

Run-time classes are loaded the way the compile step loads them (first
`CompiledNode` subclass in sorted attribute order), and inline code runs inside
a function whose globals match those of a generated script.
"""
import builtins
import importlib
import json
import math
import os
import pathlib
import platform
import random
import re
import sys
import textwrap
import time
from pathlib import Path

from Quorvel.core.compiled_node import CompiledNode

PACKAGES_ROOT = Path(__file__).resolve().parents[2] / "Quorvel" / "config" / "nodes_default"


def compiled_class(package: str, stem: str) -> type:
    module = importlib.import_module(f"Quorvel.config.nodes_default.pkg_{package}.compiled.{stem}")
    for attribute in sorted(dir(module)):
        value = getattr(module, attribute)
        if isinstance(value, type) and issubclass(value, CompiledNode) and value is not CompiledNode:
            return value
    raise AssertionError(f"no CompiledNode subclass in {module.__name__}")


def make_node(cls: type, outputs=None, parameters=None, ctx_args=None, node_id=7, name="Node"):
    return cls(id_in_grid=node_id, name=name, parameters=parameters if parameters is not None else {},
               outputs=outputs if outputs is not None else {}, ctx_args=ctx_args if ctx_args is not None else {})


def script_globals(*node_classes: type) -> dict:
    """The module-level names a generated script binds, plus the given node classes."""
    names = {
        "__name__": "generated_script", "__builtins__": builtins, "sys": sys, "builtins": builtins,
        "importlib": importlib, "time": time, "math": math, "random": random, "json": json, "os": os,
        "platform": platform, "pathlib": pathlib, "re": re,
    }
    for cls in node_classes:
        names[cls.__name__] = cls
    return names


def run_inline(code: str, bindings=None, node_classes=(), variables=None) -> dict:
    """Runs inline node text inside a tab function, as the generator places it.

    `bindings` become local variables before the text runs (the outputs of
    earlier nodes); the function's locals after the text are returned.
    """
    bindings = dict(bindings or {})
    lines = ["def _tab(variables, _bindings):"]
    lines += [f"    {name} = _bindings[{name!r}]" for name in bindings]
    lines += ["    # Node (Inlined)"]
    lines += ["    " + line for line in code.split("\n")]
    lines += ["    return locals()"]
    namespace = script_globals(*node_classes)
    exec(compile("\n".join(lines), "<generated>", "exec"), namespace)
    result = namespace["_tab"](variables if variables is not None else {}, bindings)
    result.pop("_bindings", None)
    return result


def dedent(text: str) -> str:
    return textwrap.dedent(text).strip("\n")
