"""The folders of src/ui and the one way their includes run.

src/README.md lists the folders of src/ui top first; a folder's files include
only the folders listed after it (and their own), and folders named in one
item are side by side and do not include each other. The order is read from
the README, so the README and the tree cannot part.
"""
import pathlib
import re

SRC = pathlib.Path(__file__).resolve().parents[2] / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"ui/([^"/]+)/[^"]+"', re.M)
FOLDER = re.compile(r"`([a-z_]+)/`")


def readme_order(readme):
    """The ui folders of the README, one list of side-by-side names per item, top first."""
    lines = readme.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("- `ui/`"))
    items = []
    for line in lines[start + 1:]:
        if line.startswith("- "):
            break
        if line.startswith("  - "):
            items.append(line[4:])
        elif items and line.startswith("    "):
            items[-1] += " " + line.strip()
    # An item names its folders before its first colon.
    return [FOLDER.findall(item.split(":")[0]) for item in items]


def arrows_against(ui, order):
    """The include lines of ui's sources that reach a folder above or beside their own."""
    rank = {folder: i for i, item in enumerate(order) for folder in item}
    against = []
    for path in sorted(p for p in ui.rglob("*") if p.suffix in (".h", ".cpp")):
        here = path.relative_to(ui).parts[0]
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if target != here and rank.get(target, -1) <= rank.get(here, -1):
                against.append("%s -> %s" % (path.relative_to(ui).as_posix(), target))
    return against


def test_the_readme_names_each_folder_of_src_ui_once():
    named = [folder for item in readme_order((SRC / "README.md").read_text(encoding="utf-8")) for folder in item]
    assert len(named) == len(set(named)), named
    assert sorted(named) == sorted(p.name for p in (SRC / "ui").iterdir() if p.is_dir())


def test_no_source_lies_loose_in_src_ui():
    assert [p.name for p in (SRC / "ui").iterdir() if p.is_file() and p.suffix in (".h", ".cpp")] == []


def test_includes_inside_src_ui_run_down_the_folder_order():
    order = readme_order((SRC / "README.md").read_text(encoding="utf-8"))
    assert arrows_against(SRC / "ui", order) == []


def test_the_check_finds_arrows_up_and_sideways_and_lets_arrows_down_pass(tmp_path):
    readme = ("- `ui/`: the widgets.\n"
              "  - `shell/`: the window.\n"
              "  - `run/` (the console), `account/` (the\n"
              "    sign-in), `updates/` (offers).\n"
              "  - `common/`: small pieces: `shell/` is not named here.\n"
              "- `ai/`: not ui.\n")
    order = readme_order(readme)
    assert order == [["shell"], ["run", "account", "updates"], ["common"]]
    files = {
        "shell/window.cpp": '#include "ui/run/console.h"\n#include "ui/common/theme.h"\n',
        "run/console.cpp": '#include "ui/run/console.h"\n #include "ui/account/login.h"\n',
        "common/theme.cpp": '#include "ui/shell/window.h"\n#include "core/graph.h"\n',
        "account/login.h": "#pragma once\n",
    }
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text, encoding="utf-8")
    assert arrows_against(tmp_path, order) == ["common/theme.cpp -> shell", "run/console.cpp -> account"]
