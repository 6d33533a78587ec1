#pragma once
// Go's fmt for template values (internal to the template module): Sprint, Sprintln and
// Sprintf with Go's verbs, flags, widths, precisions and its error forms ("%!d(string=x)",
// "%!v(MISSING)", "%!(EXTRA int=1)").

#include <string>
#include <string_view>
#include <vector>

namespace velka::tmpl {
class Value;
}

namespace velka::tmpl::detail {

/// fmt.Sprint: operands in their default form, a blank between two operands when neither is
/// a string.
std::string sprint(const std::vector<Value>& args);
/// fmt.Sprintln: blanks between all operands, a line break at the end.
std::string sprintln(const std::vector<Value>& args);
/// fmt.Sprintf.
std::string sprintf(std::string_view format, const std::vector<Value>& args);
/// The default form (%v, or %+v with `plus`) of one value.
std::string formatValue(const Value& value, bool plus);

}  // namespace velka::tmpl::detail
