// Compiles the codecs of records and unions declared with LUMI_JSON_EXTERN. Include it in the one
// .cpp file of the area that owns the types and name each of them once, at global scope:
//
//   #include "contracts/json/instantiate.hpp"
//   LUMI_JSON_INSTANTIATE(contracts::evidence::Claim)
//
// Every other file that reads or writes such a type calls these functions instead of compiling the
// generic record and union codecs again.
#pragma once

#include <type_traits>

#include "contracts/json/dialect.hpp"

namespace contracts::json::detail {

template <class T>
using GenericCodec = std::conditional_t<Record<T>, RecordCodec<T>, UnionCodec<T>>;

template <class T>
void ExternCodec<T>::write_text(std::string& out, const T& v) {
  GenericCodec<T>::write_text(out, v);
}
template <class T>
nlohmann::json ExternCodec<T>::to_value(const T& v) {
  return GenericCodec<T>::to_value(v);
}
template <class T>
bool ExternCodec<T>::read_text(TextReader& r, T& out) {
  return GenericCodec<T>::read_text(r, out);
}
template <class T>
bool ExternCodec<T>::read_value(const nlohmann::json& j, T& out, JsonError& err) {
  return GenericCodec<T>::read_value(j, out, err);
}

}  // namespace contracts::json::detail

#define LUMI_JSON_INSTANTIATE(T)                                                  \
  static_assert(::contracts::json::detail::Extern<T>, #T " is not declared with LUMI_JSON_EXTERN"); \
  template struct ::contracts::json::detail::ExternCodec<T>;
