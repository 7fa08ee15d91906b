#pragma once
// The JSON text of a work row as the project file stores it: the ten-field
// array written compactly, texts as UTF-8 with JSON escapes, times in
// Python's float repr ("0.0", "1.0849999999999795", "1e-05"). Work rows are
// by far the most numerous values in a file: the encoder writes them without
// building a JSON value and gives exactly the JSON layer's text; the decoder
// reads them through the JSON layer's SAX reading, so each value reads as
// anywhere else in the program.
#include "app/models/work_row.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

// Appends the row's ten-field array text to out.
void append_work_row_json(std::string &out, const WorkRow &row);
std::string work_row_json(const WorkRow &row);

// Reads stored row texts back through the row normaliser. Text that is not
// JSON reads as the default row; JSON that is not an array is no row; JSON
// nested deeper than the JSON layer accepts marks a damaged file and throws
// ProjectDbError (format, "invalid_qor_project"). One reader serves many rows
// in turn: texts repeated in a column are decoded once and shared.
class WorkRowReader {
public:
    WorkRowReader();
    ~WorkRowReader();
    WorkRowReader(const WorkRowReader &) = delete;
    WorkRowReader &operator=(const WorkRowReader &) = delete;

    std::optional<WorkRow> read(std::string_view text);
    // Fills `row`, which must be a default row; false when there is no row.
    bool read_into(std::string_view text, WorkRow &row);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// One row read with a reader of its own.
std::optional<WorkRow> work_row_from_json(std::string_view text);

} // namespace qor
