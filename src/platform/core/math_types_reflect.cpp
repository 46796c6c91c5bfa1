// The small value types scripts receive by value: their names and float fields.
#include "platform/core/script_convert.h"

namespace quen::engine {
namespace {

const TypeInfo& MakeValueType(const char* full_name, std::type_index cpp, std::vector<std::string> fields) {
  auto* t = new TypeInfo(full_name, cpp, nullptr);  // lives for the run, as every declaration
  t->value_fields = std::move(fields);
  TypeRegistry::Global().Add(t);
  return *t;
}

}  // namespace

#define QUEN_VALUE_TYPE(T, Full, ...)                                         \
  const TypeInfo& ValueTypeInfo(const T*) {                                   \
    static const TypeInfo& info = MakeValueType(Full, typeid(T), {__VA_ARGS__}); \
    return info;                                                              \
  }
QUEN_VALUE_TYPE(Vector2, "Engine.Vector2", "x", "y")
QUEN_VALUE_TYPE(Vector3, "Engine.Vector3", "x", "y", "z")
QUEN_VALUE_TYPE(Vector4, "Engine.Vector4", "x", "y", "z", "w")
QUEN_VALUE_TYPE(Color, "Engine.Color", "r", "g", "b", "a")
QUEN_VALUE_TYPE(Quaternion, "Engine.Quaternion", "x", "y", "z", "w")
QUEN_VALUE_TYPE(Rect, "Engine.Rect", "x", "y", "width", "height")
#undef QUEN_VALUE_TYPE

}  // namespace quen::engine
