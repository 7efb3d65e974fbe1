#pragma once
// The application settings as shipped (app.config.json), built into the
// program: every setting falls back to its shipped value, also when the
// settings file on disk is damaged or gone.

namespace quorvel {

extern const char* const SHIPPED_SETTINGS_TEXT;

}  // namespace quorvel
