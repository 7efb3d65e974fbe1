#pragma once
// What the main window needs of the plug-in manager dialog, and nothing
// more: the dialog asks (install an archive, download an archive or a
// catalogue plug-in) and reports (it installed or removed a package itself);
// the main window does the work that touches the editor and tells the dialog
// to reload its lists. The dialog registers its maker here; without one the
// Plugins menu says the manager is not available.

#include <QDialog>
#include <QString>
#include <functional>

namespace quorvel::ui {

class PluginManagerDialogInterface : public QDialog {
  Q_OBJECT
 public:
  using QDialog::QDialog;

 public Q_SLOTS:
  // Reloads the dialog's lists (a download or an installation of the main
  // window changed what lies on disk).
  virtual void refresh_all_tabs() = 0;

 Q_SIGNALS:
  // A local archive to install.
  void install_requested(const QString& path);
  // A local archive to copy into the downloads folder, or a request text
  // for the catalogue: "<id>[@<version>][?auto=true]".
  void download_requested(const QString& path);
  // The dialog installed, or removed, a package itself.
  void plugin_installed();
  void plugin_uninstalled();
};

using PluginManagerDialogFactory = std::function<PluginManagerDialogInterface*(QWidget* parent)>;
// The dialog's maker for every later opening (null: none).
void set_plugin_manager_dialog_factory(PluginManagerDialogFactory factory);
const PluginManagerDialogFactory& plugin_manager_dialog_factory();

}  // namespace quorvel::ui
