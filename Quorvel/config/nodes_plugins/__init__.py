# The user's plug-ins where the editor that started this process keeps them
# (its data folder follows XDG_DATA_HOME), before the bundled ones: the
# generated script's own lines add only the usual place.
import os as _os

_user_plugins = _os.path.join(_os.environ.get("QUORVEL_USER_DATA_PATH", ""), "plugins")
if _os.environ.get("QUORVEL_USER_DATA_PATH") and _os.path.isdir(_user_plugins) and _user_plugins not in __path__:
    __path__.insert(0, _user_plugins)
del _os, _user_plugins
