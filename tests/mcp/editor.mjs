// What the model-context tests share: the editor program and a private home
// for each editor they start.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const quorvelPath = () => path.join(process.env.QUORVEL_BUILD_DIR, 'bin', 'quorvel');

// The environment of one editor: offscreen, with a fresh home and settings
// folder of its own.
export function editorEnv() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'mcp-home-'));
  return {
    ...process.env,
    HOME: home,
    QUORVEL_SETTINGS_DIR: path.join(home, 'settings'),
    QT_QPA_PLATFORM: 'offscreen',
  };
}

// The bridge's tools, in the order it announces them.
export const BRIDGE_TOOLS = [
  'clear_workspace', 'get_workspace_state', 'search_nodes', 'get_node_info', 'list_canvas_nodes',
  'place_node', 'delete_node', 'move_node', 'set_parameter', 'interact_field', 'connect_ports',
  'disconnect_ports', 'list_variables', 'create_variable', 'delete_variable', 'place_variable_node',
  'list_tabs', 'create_tab', 'switch_tab', 'rename_tab', 'close_tab', 'compile_graph', 'execute_graph',
  'compile_and_run', 'build_graph', 'validate_graph', 'save_project', 'load_project',
];
