// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Runtime type descriptions of records: what the configuration engine, the
// renderers and the JSON codec know of a type. A record declares itself once,
// next to its definition:
//
//   struct kubernetesConfig {
//     std::string Namespace;
//     long long ForwardedPort;
//     void SetDefaults();
//     static constexpr std::string_view TypeName = "setup.kubernetesConfig";
//     static auto Fields() {
//       return reflect::FieldList<kubernetesConfig>(
//           VELCTL_FIELD(Namespace, R"(description:"Kubernetes namespace")"),
//           VELCTL_FIELD(ForwardedPort, R"(description:"Local port")"));
//     }
//   };
//
// A tag that itself contains `)"` needs a raw-string delimiter: R"~(...)~".
//
// C++ types map to kinds as follows: bool; long long "int"; int8_t..int64_t;
// unsigned long long "uint"; uint8_t..uint64_t; float "float32"; double
// "float64"; std::string "string"; std::vector<T> "slice" (an empty list is the
// null list); std::map<std::string, T> "map" (ordered keys; empty is null);
// std::unique_ptr<T> and std::optional<T> "ptr" (owning, nullable); records
// "struct". Records use no default member initialisers: a new record is the
// zero value, and defaults come from SetDefaults. Other scalar types opt in
// through ScalarTraits.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/duration.h"
#include "base/file_or_content.h"

namespace reflect {

enum class Kind {
  Invalid,
  Bool,
  Int,
  Int8,
  Int16,
  Int32,
  Int64,
  Uint,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Float32,
  Float64,
  Map,
  Ptr,
  Slice,
  String,
  Struct,
};

// The name printed in messages: "invalid", "bool", ..., "ptr", "slice", "struct".
std::string_view KindName(Kind kind);

bool IsSignedInt(Kind kind);
bool IsUnsignedInt(Kind kind);
bool IsFloat(Kind kind);
// Bits of a sized number kind; 64 for Int, Uint and the kinds that are not numbers.
int BitSize(Kind kind);

struct Type;

struct Field {
  std::string_view name;  // declared identifier, such as "EntryPoints"
  const Type* type;
  std::string_view tag;  // key:"value" pairs, as Go struct tags
  bool embedded = false;
  bool exported = true;
  void* (*address)(void* record);  // the field inside a record

  void* In(void* record) const { return address(record); }
  const void* In(const void* record) const { return address(const_cast<void*>(record)); }
};

// Special identities that the engines treat apart.
enum class Special {
  none,
  timeDuration,    // base::TimeDuration: a bare integer means nanoseconds
  configDuration,  // base::ConfigDuration: a bare integer means seconds
};

struct Type {
  Kind kind = Kind::Invalid;
  std::string name;  // "string", "*setup.kubernetesConfig", "[]string", "map[string]string"
  Special special = Special::none;
  const Type* elem = nullptr;  // pointer target, list element, map element
  const Type* key = nullptr;   // map key
  std::vector<Field> fields;   // records, in declaration order

  // Records: sets the defaults of an existing record (null when the record has none).
  void (*setDefaults)(void* record) = nullptr;

  // Every type: a new zero value, destroyed through destroy.
  void* (*create)() = nullptr;
  void (*destroy)(void* value) = nullptr;

  // Scalars, by kind.
  bool (*getBool)(const void*) = nullptr;
  void (*setBool)(void*, bool) = nullptr;
  int64_t (*getInt)(const void*) = nullptr;
  void (*setInt)(void*, int64_t) = nullptr;
  uint64_t (*getUint)(const void*) = nullptr;
  void (*setUint)(void*, uint64_t) = nullptr;
  double (*getFloat)(const void*) = nullptr;
  void (*setFloat)(void*, double) = nullptr;
  std::string_view (*getString)(const void*) = nullptr;
  void (*setString)(void*, std::string) = nullptr;

  // Pointers: null test, target (null when null), allocate a zero target and
  // return it, reset to null.
  bool (*isNull)(const void*) = nullptr;
  void* (*target)(const void*) = nullptr;
  void* (*allocate)(void*) = nullptr;
  void (*reset)(void*) = nullptr;

  // Lists: length, element address, replace by n zero elements.
  size_t (*length)(const void*) = nullptr;
  void* (*at)(const void*, size_t) = nullptr;
  void (*resize)(void*, size_t) = nullptr;

  // Maps with text keys: keys in order, element by key (null when absent),
  // insert a zero element under a key (replacing any) and return it, clear.
  std::vector<std::string> (*keys)(const void*) = nullptr;
  void* (*find)(const void*, std::string_view) = nullptr;
  void* (*insert)(void*, std::string_view) = nullptr;
  void (*clear)(void*) = nullptr;

  // The field of a record (or of an embedded record) with this declared name.
  const Field* FieldByName(std::string_view name) const;
};

// A value seen through its type: the engines' view of any record or field.
struct Value {
  const Type* type = nullptr;
  void* address = nullptr;

  explicit operator bool() const { return type != nullptr && address != nullptr; }
  Kind kind() const { return type ? type->kind : Kind::Invalid; }
  Value Field(const reflect::Field& f) const { return {f.type, f.In(address)}; }
};

// Go's reflect.StructTag.Get: the value of `key` in a tag string, or "".
std::string Lookup(std::string_view tag, std::string_view key);

// Every tag key that some engine reads. A record's tags are checked against
// them when it is compiled: a misspelt key would otherwise be a tag that
// nothing reads.
inline constexpr std::string_view kTagKeys[] = {
    "description", "label", "label-slice-as-struct", "json", "yaml", "toml", "text", "env", "complete",
};

namespace detail {
enum class TagStep { pair, end, malformed };

// Takes the next key:"value" pair off the front of `tag` as Go's StructTag
// reads it: `quoted` keeps its quotes and escapes.
constexpr TagStep NextTagPair(std::string_view& tag, std::string_view& key, std::string_view& quoted) {
  size_t i = 0;
  while (i < tag.size() && tag[i] == ' ') ++i;
  tag.remove_prefix(i);
  if (tag.empty()) return TagStep::end;
  i = 0;
  while (i < tag.size() && static_cast<unsigned char>(tag[i]) > ' ' && tag[i] != ':' && tag[i] != '"' &&
         tag[i] != 0x7f) {
    ++i;
  }
  if (i == 0 || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') return TagStep::malformed;
  key = tag.substr(0, i);
  tag.remove_prefix(i + 1);
  i = 1;
  while (i < tag.size() && tag[i] != '"') {
    if (tag[i] == '\\') ++i;
    ++i;
  }
  if (i >= tag.size()) return TagStep::malformed;
  quoted = tag.substr(0, i + 1);
  tag.remove_prefix(i + 1);
  return TagStep::pair;
}
}  // namespace detail

// True when `tag` is a list of key:"value" pairs whose keys are all in kTagKeys.
constexpr bool TagKeysKnown(std::string_view tag) {
  std::string_view key;
  std::string_view quoted;
  for (;;) {
    switch (detail::NextTagPair(tag, key, quoted)) {
      case detail::TagStep::end:
        return true;
      case detail::TagStep::malformed:
        return false;
      case detail::TagStep::pair: {
        bool known = false;
        for (std::string_view k : kTagKeys) known = known || k == key;
        if (!known) return false;
      }
    }
  }
}

// ----- type descriptions of C++ types ---------------------------------------

template <class T, class = void>
struct TypeOfImpl;

template <class T>
const Type& TypeOf() {
  return TypeOfImpl<std::remove_cv_t<T>>::get();
}

template <class T>
Value ValueOf(T& value) {
  return Value{&TypeOf<T>(), static_cast<void*>(&value)};
}

namespace detail {

template <class T>
void* createValue() {
  return new T{};
}
template <class T>
void destroyValue(void* p) {
  delete static_cast<T*>(p);
}

template <class T>
void baseOps(Type& t) {
  t.create = &createValue<T>;
  t.destroy = &destroyValue<T>;
}

template <class T>
Type makeScalar(Kind kind, std::string name) {
  Type t;
  t.kind = kind;
  t.name = std::move(name);
  baseOps<T>(t);
  if constexpr (std::is_same_v<T, bool>) {
    t.getBool = [](const void* p) { return *static_cast<const bool*>(p); };
    t.setBool = [](void* p, bool v) { *static_cast<bool*>(p) = v; };
  } else if constexpr (std::is_floating_point_v<T>) {
    t.getFloat = [](const void* p) { return static_cast<double>(*static_cast<const T*>(p)); };
    t.setFloat = [](void* p, double v) { *static_cast<T*>(p) = static_cast<T>(v); };
  } else if constexpr (std::is_signed_v<T>) {
    t.getInt = [](const void* p) { return static_cast<int64_t>(*static_cast<const T*>(p)); };
    t.setInt = [](void* p, int64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
  } else {
    t.getUint = [](const void* p) { return static_cast<uint64_t>(*static_cast<const T*>(p)); };
    t.setUint = [](void* p, uint64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
  }
  return t;
}

// Counts the members of an aggregate, to check that a record declares all of them.
struct AnyInit {
  template <class T>
  operator T() const;
};
template <class T, class... A>
consteval size_t aggregateArity() {
  if constexpr (requires { T{A{}..., AnyInit{}}; }) {
    return aggregateArity<T, A..., AnyInit>();
  } else {
    return sizeof...(A);
  }
}

}  // namespace detail

// Scalar types other than the built-in ones (durations, texts with behaviour)
// specialise this with `static Type Make()`.
template <class T>
struct ScalarTraits;

#define VELCTL_REFLECT_SCALAR(CppType, KindValue, Name)                               \
  template <>                                                                         \
  struct TypeOfImpl<CppType> {                                                        \
    static const Type& get() {                                                        \
      static const Type t = detail::makeScalar<CppType>(Kind::KindValue, Name);       \
      return t;                                                                       \
    }                                                                                 \
  };

VELCTL_REFLECT_SCALAR(bool, Bool, "bool")
VELCTL_REFLECT_SCALAR(long long, Int, "int")
VELCTL_REFLECT_SCALAR(int8_t, Int8, "int8")
VELCTL_REFLECT_SCALAR(int16_t, Int16, "int16")
VELCTL_REFLECT_SCALAR(int32_t, Int32, "int32")
VELCTL_REFLECT_SCALAR(int64_t, Int64, "int64")
VELCTL_REFLECT_SCALAR(unsigned long long, Uint, "uint")
VELCTL_REFLECT_SCALAR(uint8_t, Uint8, "uint8")
VELCTL_REFLECT_SCALAR(uint16_t, Uint16, "uint16")
VELCTL_REFLECT_SCALAR(uint32_t, Uint32, "uint32")
VELCTL_REFLECT_SCALAR(uint64_t, Uint64, "uint64")
VELCTL_REFLECT_SCALAR(float, Float32, "float32")
VELCTL_REFLECT_SCALAR(double, Float64, "float64")
#undef VELCTL_REFLECT_SCALAR

template <>
struct TypeOfImpl<std::string> {
  static const Type& get();
};

template <>
struct TypeOfImpl<base::TimeDuration> {
  static const Type& get();
};

template <>
struct TypeOfImpl<base::ConfigDuration> {
  static const Type& get();
};

// A text of kind string whose Go type name is "tls.FileOrContent".
template <>
struct TypeOfImpl<base::FileOrContent> {
  static const Type& get();
};

template <class T>
struct TypeOfImpl<T, std::void_t<decltype(ScalarTraits<T>::Make())>> {
  static const Type& get() {
    static const Type t = ScalarTraits<T>::Make();
    return t;
  }
};

namespace detail {

// An owning, nullable reference P to a T (std::unique_ptr, std::optional): kind "ptr".
template <class P, class T>
Type makePointer() {
  Type t;
  t.kind = Kind::Ptr;
  t.elem = &TypeOf<T>();
  t.name = "*" + t.elem->name;
  baseOps<P>(t);
  t.isNull = [](const void* p) { return !*static_cast<const P*>(p); };
  t.target = [](const void* p) -> void* {
    auto& ref = *const_cast<P*>(static_cast<const P*>(p));
    return ref ? &*ref : nullptr;
  };
  t.allocate = [](void* p) -> void* {
    auto& ref = *static_cast<P*>(p);
    if constexpr (requires { ref.emplace(); }) {
      ref.emplace();
    } else {
      ref = std::make_unique<T>();
    }
    return &*ref;
  };
  t.reset = [](void* p) { static_cast<P*>(p)->reset(); };
  return t;
}

}  // namespace detail

template <class T>
struct TypeOfImpl<std::unique_ptr<T>> {
  static const Type& get() {
    static const Type t = detail::makePointer<std::unique_ptr<T>, T>();
    return t;
  }
};

// An optional value is a reference that holds its target in place.
template <class T>
struct TypeOfImpl<std::optional<T>> {
  static const Type& get() {
    static const Type t = detail::makePointer<std::optional<T>, T>();
    return t;
  }
};

template <class T>
struct TypeOfImpl<std::vector<T>> {
  using V = std::vector<T>;
  static const Type& get() {
    static const Type t = [] {
      Type t;
      t.kind = Kind::Slice;
      t.elem = &TypeOf<T>();
      t.name = "[]" + t.elem->name;
      detail::baseOps<V>(t);
      t.isNull = [](const void* p) { return static_cast<const V*>(p)->empty(); };
      t.length = [](const void* p) { return static_cast<const V*>(p)->size(); };
      t.at = [](const void* p, size_t i) -> void* { return &const_cast<V*>(static_cast<const V*>(p))->at(i); };
      t.resize = [](void* p, size_t n) {
        auto& v = *static_cast<V*>(p);
        v.clear();
        v.resize(n);
      };
      return t;
    }();
    return t;
  }
};

template <class T>
struct TypeOfImpl<std::map<std::string, T>> {
  static const Type& get() {
    static const Type t = [] {
      Type t;
      t.kind = Kind::Map;
      t.key = &TypeOf<std::string>();
      t.elem = &TypeOf<T>();
      t.name = "map[string]" + t.elem->name;
      detail::baseOps<std::map<std::string, T>>(t);
      t.isNull = [](const void* p) { return static_cast<const std::map<std::string, T>*>(p)->empty(); };
      t.length = [](const void* p) { return static_cast<const std::map<std::string, T>*>(p)->size(); };
      t.keys = [](const void* p) {
        std::vector<std::string> out;
        for (const auto& [k, v] : *static_cast<const std::map<std::string, T>*>(p)) out.push_back(k);
        return out;
      };
      t.find = [](const void* p, std::string_view k) -> void* {
        auto& m = *const_cast<std::map<std::string, T>*>(static_cast<const std::map<std::string, T>*>(p));
        auto it = m.find(std::string(k));
        return it == m.end() ? nullptr : &it->second;
      };
      t.insert = [](void* p, std::string_view k) -> void* {
        auto& m = *static_cast<std::map<std::string, T>*>(p);
        auto& slot = m[std::string(k)];
        slot = T{};
        return &slot;
      };
      t.clear = [](void* p) { static_cast<std::map<std::string, T>*>(p)->clear(); };
      return t;
    }();
    return t;
  }
};

// ----- record declarations ---------------------------------------------------

enum class FieldFlags { none = 0, embedded = 1, unexported = 2 };

template <auto Member>
struct MemberAccess;
template <class R, class M, M R::*Member>
struct MemberAccess<Member> {
  using Record = R;
  using Type = M;
  static void* address(void* record) { return &(static_cast<R*>(record)->*Member); }
};

namespace detail {
// Declared only: a tag that fails TagKeysKnown reaches this call while the
// compiler evaluates it, which stops the build at the field.
void unknownTagKeyOrMalformedTag();
}  // namespace detail

// A field's tag as its declaration spells it, checked at compile time.
struct Tag {
  template <size_t N>
  consteval Tag(const char (&literal)[N]) : text(literal, N - 1) {
    if (!TagKeysKnown(text)) detail::unknownTagKeyOrMalformedTag();
  }
  std::string_view text;
};

// One field of a record declaration.
template <auto Member>
Field MakeField(std::string_view name, Tag tag, FieldFlags flags = FieldFlags::none) {
  using A = MemberAccess<Member>;
  Field f;
  f.name = name;
  f.type = &TypeOf<typename A::Type>();
  f.tag = tag.text;
  f.embedded = (static_cast<int>(flags) & static_cast<int>(FieldFlags::embedded)) != 0;
  f.exported = (static_cast<int>(flags) & static_cast<int>(FieldFlags::unexported)) == 0;
  f.address = &A::address;
  return f;
}

#define VELCTL_FIELD(Name, ...) ::reflect::MakeField<&Self::Name>(#Name, __VA_ARGS__)

// The fields of record R in declaration order; checks at compile time that
// every member of R is declared.
template <class R, class... F>
std::vector<Field> FieldList(F&&... fields) {
  static_assert(std::is_aggregate_v<R>, "records are plain aggregates");
  static_assert(detail::aggregateArity<R>() == sizeof...(F), "a record must declare every member once");
  return std::vector<Field>{std::forward<F>(fields)...};
}

template <class R>
concept Record = requires {
  { R::TypeName } -> std::convertible_to<std::string_view>;
  { R::Fields() } -> std::same_as<std::vector<Field>>;
};

template <Record R>
struct TypeOfImpl<R> {
  static const Type& get() {
    static const Type t = [] {
      Type t;
      t.kind = Kind::Struct;
      t.name = std::string(R::TypeName);
      detail::baseOps<R>(t);
      if constexpr (requires(R& r) { r.SetDefaults(); }) {
        t.setDefaults = [](void* p) { static_cast<R*>(p)->SetDefaults(); };
      }
      return t;
    }();
    // Fields are filled after the type exists, so that records may refer to
    // themselves through lists and pointers: a description asked for while its
    // own fields are being listed is returned as it stands (a guarded static
    // would throw on that re-entry).
    static bool fieldsStarted = false;
    if (!fieldsStarted) {
      fieldsStarted = true;
      const_cast<Type&>(t).fields = R::Fields();
    }
    return t;
  }
};

}  // namespace reflect
