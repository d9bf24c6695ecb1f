// The message text for each error number the report can show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tagspin {

// The message text of the table entry for number, or nullopt when the table has none.
std::optional<std::string_view> errorMessageFor(int16_t number);

// Sets message to the entry's text when the table has number; otherwise leaves it untouched.
void lookupErrorMessage(int16_t number, std::string& message);

}  // namespace tagspin
