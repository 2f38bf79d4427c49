/*
 * Reads members of server replies: member looks a name up only inside JSON objects, and
 * base64_member uses it to decode a string member as canonical base64, checking the decoded length
 * when one is given.
 */
#include "read.hpp"

#include <string>

#include "yarvo_client/base64.hpp"

namespace yarvo_client::flow::read {

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<yarvo_core::Bytes> base64_member(const Json& object, std::string_view name,
                                               std::optional<std::size_t> length) {
  const Json* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  auto bytes = api::base64_decode(value->get_ref<const std::string&>());
  if (!bytes || (length && bytes->size() != *length)) return std::nullopt;
  return bytes;
}

}  // namespace yarvo_client::flow::read
