#pragma once
// The update requests: the update document under UPDATE_SERVER_URL and the
// package it names. Neither goes through ApiClient: no token, no added header.

#include <filesystem>
#include <string>

#include "foundation/api_client.h"

namespace quorvel {

// server_url (trailing "/" dropped) + "/version.json?t=" + 8 random
// lower-case hexadecimal digits, new for every call.
std::string update_document_url(const std::string& server_url);
// Request 10: GET with a 10 s time-out; a status from 400 to 599 or a body
// that is not JSON throws RequestError.
ordered_json fetch_update_document(const std::string& server_url);
// `download_url_linux` when present and not empty, else `download_url`.
std::string update_package_address(const ordered_json& document);
// Request 11: the package streamed into `dest`, 30 s time-out.
void download_update_package(const std::string& url, const fs::path& dest,
                             const DownloadProgress& progress = nullptr);

}  // namespace quorvel
