// A web form of text and file fields, encoded as multipart/form-data
// (RFC 7578) for an HTTP POST.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pv {

/// Fields in the order added; a name may repeat.
class WebForm {
public:
    /// One form field.
    struct Field {
        std::string name;           ///< field name
        std::vector<uint8_t> data;  ///< value bytes (a text field's UTF-8 text)
        std::string fileName;       ///< file name sent with a file field; empty for a text field
        std::string mime;           ///< content type of a file field; empty for a text field
        bool isFile = false;        ///< added by AddBinary
    };

    /// Adds a file field: `data` sent as a file called `fileName` of content type `mime`.
    void AddBinary(std::string field, std::vector<uint8_t> data, std::string fileName, std::string mime);
    /// Adds a text field.
    void AddField(std::string field, std::string value);
    /// The fields in the order added.
    const std::vector<Field>& fields() const { return fields_; }
    /// The multipart body; `boundary` must occur in no field's data. Content type: "multipart/form-data; boundary=" + boundary.
    std::string EncodeMultipart(const std::string& boundary) const;

private:
    std::vector<Field> fields_;
};

}  // namespace pv
