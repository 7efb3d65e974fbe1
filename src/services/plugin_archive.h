#pragma once
// Extraction of a plug-in archive (zip, through libzip) that never writes
// outside its target folder: every entry is checked before anything is
// written, and no link or device is ever created.

#include <filesystem>
#include <string>

namespace quorvel {

namespace fs = std::filesystem;

struct ArchiveLimits {
  size_t max_entries = 20000;
  unsigned long long max_bytes = 2ULL << 30;  // uncompressed
  // Each entry whose name ends in ".json": such files are read whole.
  unsigned long long max_json_bytes = 4ULL << 20;
};

// Extracts `archive` into the existing, empty folder `target`. Throws
// PluginValueError "Unsafe entry in <display_name>: <entry>" (with the
// reason) for an entry whose name holds "..", starts with "/" or "\",
// carries a drive letter, or whose Unix mode is a link or a device, and for
// an archive or a JSON entry beyond `limits`; "<display_name> is not a
// readable zip archive: ..." when libzip cannot read it.
void extract_plugin_archive(const fs::path& archive, const fs::path& target, const std::string& display_name,
                            const ArchiveLimits& limits = {});

}  // namespace quorvel
