#pragma once
// The plug-in requests of the maker's web service: the catalogue, one
// plug-in's version manifest, and the archive with its detached signature,
// in normal and in pre-release (staging) mode.

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/api_client.h"

namespace quorvel {

// A plug-in id goes into request paths and file names: it must match
// [A-Za-z0-9_.-]+ and not be "." or "..".
bool is_valid_plugin_id(const std::string& id);
// Throws RequestError (kind Other) for an id that is not valid.
void check_plugin_id(const std::string& id);

// A set flag aborts the request it is given to (RequestError Cancelled).
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

// Request 6: GET /v1/plugins; the catalogue array.
ordered_json fetch_plugin_catalogue(ApiClient& client, CancelFlag cancel = nullptr);
// Request 6s: GET API_BASE_URL + "/plugins" without added headers, 5 s.
ordered_json fetch_staging_plugin_catalogue(CancelFlag cancel = nullptr);
// Request 7: GET /v1/plugins/<id>/manifest.
ordered_json fetch_plugin_manifest(ApiClient& client, const std::string& id, CancelFlag cancel = nullptr);

// Where a downloaded archive and its signature go: DOWNLOADED_PLUGINS_PATH
// / "<id>.zip" and "<id>.zip.sig".
fs::path downloaded_archive_path(const std::string& id);
fs::path downloaded_signature_path(const std::string& id);

// Request 8: GET /download/<id> (query `version` only when one is asked
// for), streamed into `dest` with progress.
void download_plugin_archive(ApiClient& client, const std::string& id, const std::optional<std::string>& version,
                             const fs::path& dest, const DownloadProgress& progress = nullptr);
// Request 9: GET /download/<id>/signature with the same query, no progress;
// it stops past MAX_SIGNATURE_BYTES (RequestError TooLarge), as does the
// staging signature.
void download_plugin_signature(ApiClient& client, const std::string& id, const std::optional<std::string>& version,
                               const fs::path& dest);
// Request 8s: the staging archive and signature, no query, header or time-out.
void download_staging_plugin_archive(const std::string& id, const fs::path& dest);
void download_staging_plugin_signature(const std::string& id, const fs::path& dest);

}  // namespace quorvel
