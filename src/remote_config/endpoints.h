// Where the settings documents come from unless the command line says
// otherwise: a pellavine-config-server on this machine, serving the sample
// documents of config/ (`make play` starts one). The port is set here only;
// tools read it back from `pellavine --help`.
#pragma once
#include <string>

namespace pv {

/// The local configuration server: scheme, loopback host and port.
inline constexpr const char* kLocalConfigServer = "http://127.0.0.1:8787";
/// The sample documents' library identifier.
inline constexpr const char* kSampleLib = "PellavineDemo";

/// The endpoint of one document, in the server's form: /macros/echo?user_content_key=TOKEN&lib=LIB.
inline std::string DocumentUrl(const std::string& server, const std::string& token, const std::string& lib) {
    return server + "/macros/echo?user_content_key=" + token + "&lib=" + lib;
}
/// The game document by default.
inline std::string DefaultGameDocumentUrl() { return DocumentUrl(kLocalConfigServer, "demo-game", kSampleLib); }
/// The common document by default (differs from the game document only in the token).
inline std::string DefaultCommonDocumentUrl() { return DocumentUrl(kLocalConfigServer, "demo-common", kSampleLib); }

}  // namespace pv
