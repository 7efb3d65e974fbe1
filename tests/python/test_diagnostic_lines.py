"""Every line the editor writes to standard output or standard error by hand
is either one whose text others rely on, listed below with the reason, or a
developer's diagnostic written through the one logging category
(`diagnostic()` / `diagnostic_error()` in foundation/diagnostic_line.h, off
with QT_LOGGING_RULES="quorvel.diagnostic=false"; a line the core writes
through the interpreter's sys.stdout, to keep its order with what Python
prints, goes through print_line, or print_diagnostic_line when it is a
diagnostic).

The sources are read, so a new std::cout, printf, qWarning or print_line
line that is neither listed nor in the category is caught. The programs under
src/tools are programs of their own, whose output is their answer.
"""
import pathlib
import re

import pytest

SRC = pathlib.Path(__file__).resolve().parents[2] / "src"

OUTPUT = re.compile(
    r"\bstd::(cout|cerr|clog)\b"
    r"|\b(std::)?(printf|puts)\s*\("
    r"|\b(std::)?f(printf|puts)\s*\(.*\b(stdout|stderr)\b"
    r"|\bq(Debug|Info|Warning|Critical|Fatal)\s*\("
    r"|\bprint_line\s*\(")

# (file under src, a piece of the writing line). A line is kept as it is when
# its file has an entry whose piece it holds.
KEPT = [
    # The category's own writers, and the one writer through the interpreter.
    ("foundation/diagnostic_line.cpp", "std::cout : std::cerr"),
    ("core/variable_types/python_values.cpp", "isInfoEnabled()) print_line(text);"),
    ("core/variable_types/python_values.h", "void print_line(const std::string& text);"),
    ("core/variable_types/python_values.cpp", "void print_line(const std::string& text) {"),
    ("core/manager_loader.cpp", "void print_line(const std::string& text) {"),
    ("core/manager_loader.cpp", "variable_types::print_line(text);"),

    # Texts the program's users and its tests know as they stand: what a load,
    # a save, a record's repair, the data store and the windows say.
    ("core/graph_records.cpp", "[NodeLoad] Trying fallback type: '"),
    ("core/graph_records.cpp", "[NodeLoad] Node type migration detected: '"),
    ("core/graph_records.cpp", "[NodeLoad] Node type prefix resolved: '"),
    ("core/graph_records.cpp", "Warning: Could not find fresh definition for node type '"),
    ("core/manager_loader.cpp", "print_line(line);"),  # which manager module serves a type
    ("core/manager_loader.cpp", "[path_to_module_name] "),
    ("core/manager_loader.cpp", "[NodeLogic] No manager file found for "),
    ("core/port_logic.cpp", "[PortLogic] WARNING: Auto-clearing "),
    ("core/port_logic.cpp", "variable_types::print_line(line);"),  # a wire removed when its ends no longer fit
    ("core/variable_types/VariableType.cpp", "Warning: VariableType '"),
    ("core/tab_graph.cpp", "Creating comment box: "),
    ("core/tab_graph.cpp", "Created comment box "),
    ("core/tab_graph_load.cpp", "Error loading node: 'type' missing in saved data. Data: "),
    ("core/variables_model.cpp", "Error saving variable "),
    ("core/variables_model.cpp", "Error loading variable "),
    ("core/variables_model.cpp", "\"Variable '\""),
    ("core/variables_model.cpp", "Failed to update value for variable '"),
    ("core/wire_restore.cpp", "[LOAD] Recovered connection by name: "),
    ("core/workspace.cpp", "Invalid tab index: "),
    ("core/workspace.cpp", "Duplicate ID "),
    ("core/workspace.cpp", "Fixed duplicate: Grid '"),
    ("core/workspace.cpp", "DEBUG: Sidebar data present: "),
    ("core/workspace.cpp", "DEBUG: Sidebar keys: "),
    ("core/workspace.cpp", "DEBUG: Variables count in data: "),
    ("core/workspace.cpp", "Set global node counter to: "),
    ("core/workspace.cpp", "\"Fixed \" << fixed"),
    ("foundation/data_manager.cpp", "Error during initial creation of all_nodes.json: "),
    ("foundation/data_manager.cpp", "std::cout << out.str() << std::flush;"),  # the file-not-found report's lines
    ("foundation/data_manager.cpp", "Error: No path registered for key '"),
    ("foundation/data_manager.cpp", "Error: File '"),
    ("foundation/data_manager.cpp", "Unexpected error loading '"),
    ("foundation/data_manager.cpp", "Error: No path defined for key '"),
    ("foundation/data_manager.cpp", "Warning: Attempted to write to read-only data key '"),
    ("foundation/data_manager.cpp", "Error saving '"),
    ("foundation/node_catalogue.cpp", "Error reading file '"),
    ("foundation/node_catalogue.cpp", "Error: Path for 'nodes' (all_nodes.json) is not defined."),
    ("foundation/node_catalogue.cpp", "Error creating '"),
    ("foundation/node_catalogue.cpp", "[DataManager] Error reloading nodes: "),
    ("testing/testing_api_server.cpp", "[TEST API] Listening on http://127.0.0.1:"),
    ("ui/appearance/appearance_themes.cpp", "Theme applied successfully!"),
    ("ui/appearance/appearance_window.cpp", "Theme applied successfully!"),
    ("ui/appearance/appearance_window.cpp", "Changes reverted and dialog rejected."),
    ("ui/graph/grid_event_handler_clipboard.cpp", "Failed to create connection between "),
    ("ui/graph/grid_event_handler_clipboard.cpp", "Node UI not found"),
    ("ui/graph/grid_event_handler_internal.h", "<< what << \" failed: \""),
    ("ui/graph/grid_view.cpp", "Failed to load BrokenConnectionsDialog: "),
    ("ui/plugins/plugin_list_widget.cpp", "[PRE-RELEASE] Loading "),
    ("ui/shell/main_window.cpp", "\"Tab \" << index"),
    ("ui/shell/main_window.cpp", "Invalid tab index: "),
    ("ui/shell/project_manager.cpp", "Project saved successfully to: "),
    ("ui/shell/project_manager.cpp", "Error saving project to "),
    ("ui/shell/project_manager.cpp", "DEBUG: Project loaded successfully from: "),
    ("ui/shell/project_manager.cpp", "Could not load last project '"),
    ("ui/shortcuts/shortcuts_window.cpp", "Shortcuts saved successfully!"),
    ("ui/shortcuts/shortcuts_window.cpp", "Changes rolled back and dialog canceled."),
    ("ui/updates/update_check.cpp", "Error checking for updates: "),
    ("ui/updates/update_dialog.cpp", "Download failed: "),
    # One writer for the lines of a file whose texts are all of that kind
    # (the key store, the sign-in, updates, plug-in downloads and version
    # checks, a knot's press).
    ("foundation/secure_storage.cpp", "std::fputs((line + \"\\n\").c_str(), stdout);"),
    ("services/auth_manager.cpp", "std::fputs((line + \"\\n\").c_str(), stdout);"),
    ("services/auth_session.cpp", "std::fputs((line + \"\\n\").c_str(), stdout);"),
    ("services/update_manager.cpp", "void say(const std::string& line)"),
    ("ui/graph/reroute_port_ui.cpp", "void say(const std::string& line)"),
    ("ui/plugins/plugin_acquisition.cpp", "void say(const std::string& line)"),
    ("ui/plugins/plugin_card.cpp", "std::cout << line << std::endl;"),
    ("ui/shell/main_window_plugins.cpp", "void say(const std::string& line)"),

    # The load's report on a project's records: each line is an entry of the
    # report the window and the routes give, and the fuzzer and tests read it.
    ("core/tab_graph_load.cpp", "\"Node record \" << index"),
    ("core/tab_graph_load.cpp", "Error loading node record "),
    ("core/tab_graph_load.cpp", "Skipped comment record "),
    ("core/variables_model.cpp", "std::cout << line << std::endl;"),
    ("core/wire_restore.cpp", "[LOAD] Skipped connection record "),
    ("core/workspace.cpp", "tab_report.add("),
    ("core/workspace.cpp", "std::cout << text << std::endl;"),  # note_load_problem; an undo refused
    ("ui/shell/project_manager.cpp", "std::cout << load_notices_.back()"),

    # What a window, a note, a tooltip or a message box shows, said on the
    # output too: damaged settings at the start, a refusal, a canvas notice.
    ("foundation/data_manager.cpp", "\"Warning: the \" << what"),
    ("foundation/data_manager.cpp", "\"Warning: the \" << mending.what"),
    ("foundation/data_manager.cpp", "\"The \" << mending.what"),
    ("foundation/data_manager.cpp", "Warning: the theme's "),
    ("ui/common/refusal_note.cpp", "std::cout << text.toStdString()"),
    ("ui/graph/grid_event_handler.cpp", "std::cout << text.toStdString()"),
    ("ui/graph/grid_event_handler.cpp", "begin_left_out_text(what, false)"),
    ("ui/graph/port_ui.cpp", "\"[Canvas] \" << drop.refusal"),
    ("ui/appearance/appearance_window.cpp", "std::cout << message.toStdString()"),
    ("ui/shortcuts/shortcuts_window.cpp", "std::cout << message.toStdString()"),
    ("ui/shell/main_window.cpp", "Error opening project "),
    ("ui/plugins/plugin_manager_dialog.cpp", "[PLUGIN MANAGER] "),
    ("ui/common/unattended.cpp", "std::cerr << \"[\" << title.toStdString()"),  # a dialog nobody is there to answer

    # The one answer a user's gesture, value or file gets when it does
    # nothing or loses a part: bad input is named.
    ("ui/graph/grid_event_handler_clipboard.cpp", "Nothing pasted: "),
    ("ui/graph/grid_event_handler_clipboard.cpp", "std::cout << begin_left_out_text(\"Pasted\""),
    ("ui/graph/grid_event_handler_variable_drops.cpp", "Dropped variable '"),
    ("core/manager_loader.cpp", "[NodeLogic] Invalid node type '"),
    ("core/variable_types/python_values.cpp", "print_line(prefix + error_message(e));"),  # a value no conversion takes
    ("ui/node_widgets/float_widget.cpp", "Refused a value that is not a finite number: "),
    ("ui/sidebar/context_menu_dropdown.cpp", "[ERROR] Could not change variable '"),
    ("ui/sidebar/sidebar_event_handler.cpp", "Error copying variable "),
    ("ui/sidebar/sidebar_event_handler.cpp", "Error pasting variable "),
    ("ui/shortcuts/shortcuts_window.cpp", "\"Shortcut '\" << action_key"),
    ("foundation/node_catalogue.cpp", "Leaving out the node type '"),
    ("ui/common/image_files.cpp", "[WARNING] Image file could not be read: "),
    ("ui/shell/main_window.cpp", "[PLUGIN INSTALLER] Dependency check "),

    # What peers and harnesses read, and another program's output passed on:
    # the test interface's lines, the graph process's output, the plug-in
    # installer's log.
    ("ui/shell/main_window.cpp", "[TEST API] Test mode is on, but this build has no test interface"),
    ("services/execution_manager.cpp", "std::cout << line << std::endl;"),
    ("services/plugin_installer.cpp", "std::cout << line << std::endl;"),
    ("services/plugin_installer_failure_log.cpp", "std::cout << line << std::endl;"),

    # An error caught where it would leave a slot, a hook or the program,
    # printed as the interpreter's tracebacks are; the program's last word.
    ("foundation/python_runtime.cpp", "std::cerr << \"[ERROR] \""),
    ("foundation/python_runtime.cpp", "std::cerr << error.what() << std::endl;"),
    ("services/execution_manager_internal.h", "std::cerr << \"[ERROR] \" << context"),
    ("ui/graph/grid_view_internal.h", "std::cerr << \"[ERROR] \" << what"),
    ("ui/graph/model_bridge.cpp", "std::cerr << \"[ERROR] node items: \""),  # as grid_view_internal.h's guard
    ("ui/shell/quorvel_application.cpp", "[ERROR] unhandled unknown exception in event handler"),
    ("ui/shell/main_window.cpp", "\"Error in \" << name"),
    ("ui/plugins/plugin_action_thread.cpp", "[ERROR] Plugin action failed: %s"),
    ("ui/sidebar/sidebar_widget.cpp", "std::cout << \"[ERROR] \" << error.what()"),
    ("app/main.cpp", "[CRITICAL] "),
]


def output_lines(src):
    """(file under src, line number, text) of each source line that writes output by hand."""
    found = []
    for path in sorted(p for p in src.rglob("*") if p.suffix in (".h", ".cpp")):
        relative = path.relative_to(src).as_posix()
        if relative.startswith("tools/"):
            continue
        for number, text in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
            code = text.strip()
            if code.startswith("//") or code.startswith("*"):
                continue
            if OUTPUT.search(code):
                found.append((relative, number, code))
    return found


def unlisted(found, kept):
    return ["%s:%d: %s" % line for line in found
            if not any(file == line[0] and piece in line[2] for file, piece in kept)]


def unused(found, kept):
    return ["%s: %s" % entry for entry in kept
            if not any(entry[0] == line[0] and entry[1] in line[2] for line in found)]


def test_every_hand_written_line_of_the_editor_is_listed_or_goes_through_the_category():
    assert unlisted(output_lines(SRC), KEPT) == [], (
        "write a developer's line through diagnostic() or diagnostic_error() (foundation/diagnostic_line.h), "
        "or list a line whose text others read in KEPT with the reason")


def test_every_listed_text_is_still_written_where_the_list_says():
    assert unused(output_lines(SRC), KEPT) == []


KEPT_HERE = [("ui/a.cpp", "Project saved successfully to: ")]


@pytest.mark.parametrize("file,line,caught", [
    ("ui/a.cpp", 'std::cout << "The theme has no colours" << std::endl;', True),
    ("ui/a.cpp", 'std::cerr << "[Canvas] " << error.what() << std::endl;', True),
    ("ui/a.cpp", 'std::printf("[ERROR] header: %s\\n", error.what());', True),
    ("ui/a.cpp", 'std::fprintf(stderr, "failed\\n");', True),
    ("ui/a.cpp", 'fputs(text.c_str(), stdout);', True),
    ("ui/a.cpp", 'qWarning("LinearLayout::itemAt: invalid index %d", index);', True),
    ("ui/a.cpp", 'if (ok) std::cout << "Project saved successfully to: " << path << std::endl;', False),
    ("ui/b.cpp", 'std::cout << "Project saved successfully to: " << path << std::endl;', True),
    ("ui/a.cpp", 'diagnostic() << "The theme has no colours";', False),
    ("ui/a.cpp", 'diagnostic_error() << "[Canvas] " << error.what();', False),
    ("ui/a.cpp", '// std::cout is where a Python print lands too', False),
    ("ui/a.cpp", 'std::ostringstream out; out << value;', False),
    ("core/a.cpp", 'variable_types::print_line("[Types] " + why);', True),
    ("core/a.cpp", 'variable_types::print_diagnostic_line("[Types] " + why);', False),
    ("tools/uv/main.cpp", 'std::cout << "uv 0.0.0" << std::endl;', False),
])
def test_the_check_catches_a_line_written_by_hand_outside_the_list(tmp_path, file, line, caught):
    source = tmp_path / file
    source.parent.mkdir(parents=True, exist_ok=True)
    source.write_text("void f() {\n  " + line + "\n}\n", encoding="utf-8")
    assert bool(unlisted(output_lines(tmp_path), KEPT_HERE)) == caught


def test_a_listed_text_no_longer_written_is_named(tmp_path):
    (tmp_path / "ui").mkdir()
    (tmp_path / "ui" / "a.cpp").write_text('void f() { diagnostic() << "Project saved successfully to: "; }\n')
    assert unused(output_lines(tmp_path), KEPT_HERE) == ["ui/a.cpp: Project saved successfully to: "]
