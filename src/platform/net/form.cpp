#include "platform/net/form.h"

namespace pv {
namespace {

// Header parameter values go inside double quotes; quotes and line breaks are
// percent-encoded as browsers do, so a name cannot break the part's headers.
std::string Quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out + "\"";
}

// A content type is a bare header value: line breaks would start a new header.
std::string HeaderValue(const std::string& value) {
    std::string out;
    for (char c : value)
        if (c != '\r' && c != '\n') out += c;
    return out.empty() ? "application/octet-stream" : out;
}

}  // namespace

void WebForm::AddBinary(std::string field, std::vector<uint8_t> data, std::string fileName, std::string mime) {
    fields_.push_back({std::move(field), std::move(data), std::move(fileName), std::move(mime), true});
}

void WebForm::AddField(std::string field, std::string value) {
    fields_.push_back({std::move(field), std::vector<uint8_t>(value.begin(), value.end()), "", "", false});
}

std::string WebForm::EncodeMultipart(const std::string& boundary) const {
    std::string body;
    for (const Field& f : fields_) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=" + Quoted(f.name);
        if (f.isFile) {
            body += "; filename=" + Quoted(f.fileName) + "\r\n";
            body += "Content-Type: " + HeaderValue(f.mime);
        }
        body += "\r\n\r\n";
        body.append(f.data.begin(), f.data.end());
        body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

}  // namespace pv
