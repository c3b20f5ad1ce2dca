#include "frame/writer.h"

#include "base/text.h"

namespace zarvick::binding {

HostResult<napi_value> Writer::finish(napi_value value) const {
  TRY(check_status(status_, "Failed to convert the result into a JavaScript value"));
  return value;
}

std::vector<Writer::Property> Writer::plan_properties(std::string_view field_names, const ObjectForm& form) {
  std::vector<Property> properties;
  while (!field_names.empty()) {
    const std::string_view field = take_field_name(field_names);
    const auto listed_in = [&](std::string_view names) { return contains(split(names, ", "), field); };
    properties.push_back({camel_case(field), listed_in(form.hidden), listed_in(form.flags), listed_in(form.nullable)});
  }
  return properties;
}

napi_value Writer::write_text(std::string_view text) { return make(napi_create_string_utf8, text.data(), text.size()); }

napi_value Writer::write_object(std::span<const Property> properties, std::span<const napi_value> values) {
  std::vector<napi_property_descriptor> present;
  present.reserve(values.size());
  for (size_t index = 0; index < values.size(); ++index) {
    if (!values[index]) continue;
    present.push_back(
        {.utf8name = properties[index].name.c_str(), .value = values[index], .attributes = napi_default_jsproperty});
  }
  napi_value object = make(napi_create_object);
  note(napi_define_properties(env_, object, present.size(), present.data()));
  return object;
}

}  // namespace zarvick::binding
