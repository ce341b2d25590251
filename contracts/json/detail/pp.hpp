// Preprocessor helpers behind the declaration macros of contracts/json/dialect.hpp.
#pragma once

#define LUMI_PP_CAT(a, b) LUMI_PP_CAT_I(a, b)
#define LUMI_PP_CAT_I(a, b) a##b
#define LUMI_PP_UNPAREN(...) __VA_ARGS__
#define LUMI_PP_CALL(m, args) m args

// 1 when the argument is wrapped in parentheses, 0 otherwise.
#define LUMI_PP_IS_PAREN(x) LUMI_PP_IS_PAREN_CHECK(LUMI_PP_IS_PAREN_PROBE x)
#define LUMI_PP_IS_PAREN_PROBE(...) ~, 1,
#define LUMI_PP_IS_PAREN_CHECK(...) LUMI_PP_IS_PAREN_CHECK_N(__VA_ARGS__, 0, )
#define LUMI_PP_IS_PAREN_CHECK_N(x, n, ...) n

// Enough rescans for a few hundred items.
#define LUMI_PP_PARENS ()
#define LUMI_PP_EXPAND(...) LUMI_PP_EXPAND4(LUMI_PP_EXPAND4(LUMI_PP_EXPAND4(LUMI_PP_EXPAND4(__VA_ARGS__))))
#define LUMI_PP_EXPAND4(...) LUMI_PP_EXPAND3(LUMI_PP_EXPAND3(LUMI_PP_EXPAND3(LUMI_PP_EXPAND3(__VA_ARGS__))))
#define LUMI_PP_EXPAND3(...) LUMI_PP_EXPAND2(LUMI_PP_EXPAND2(LUMI_PP_EXPAND2(LUMI_PP_EXPAND2(__VA_ARGS__))))
#define LUMI_PP_EXPAND2(...) LUMI_PP_EXPAND1(LUMI_PP_EXPAND1(LUMI_PP_EXPAND1(LUMI_PP_EXPAND1(__VA_ARGS__))))
#define LUMI_PP_EXPAND1(...) __VA_ARGS__

// LUMI_PP_FOR_EACH(m, data, a, b, c) -> m(data, a) m(data, b) m(data, c)
#define LUMI_PP_FOR_EACH(macro, data, ...) \
  __VA_OPT__(LUMI_PP_EXPAND(LUMI_PP_FOR_EACH_HELPER(macro, data, __VA_ARGS__)))
#define LUMI_PP_FOR_EACH_HELPER(macro, data, a1, ...) \
  macro(data, a1) __VA_OPT__(LUMI_PP_FOR_EACH_AGAIN LUMI_PP_PARENS(macro, data, __VA_ARGS__))
#define LUMI_PP_FOR_EACH_AGAIN() LUMI_PP_FOR_EACH_HELPER

// One record field: `name` or `(name, option, ...)`.
#define LUMI_JSON_FIELD_ITEM(T, x) LUMI_PP_CAT(LUMI_JSON_FIELD_ITEM_, LUMI_PP_IS_PAREN(x))(T, x)
#define LUMI_JSON_FIELD_ITEM_0(T, x) , ::contracts::json::detail::make_field(#x, &T::x)
#define LUMI_JSON_FIELD_ITEM_1(T, x) LUMI_PP_CALL(LUMI_JSON_FIELD_OPTS, (T, LUMI_PP_UNPAREN x))
#define LUMI_JSON_FIELD_OPTS(T, name, ...) \
  , ::contracts::json::detail::make_field(#name, &T::name __VA_OPT__(, ) __VA_ARGS__)

// One enum value: `(Name, "TEXT")`.
#define LUMI_JSON_ENUM_ITEM(E, x) LUMI_PP_CALL(LUMI_JSON_ENUM_PAIR, (E, LUMI_PP_UNPAREN x))
#define LUMI_JSON_ENUM_PAIR(E, name, text) ::contracts::json::detail::EnumEntry<E>{E::name, text},

// One union alternative: `(Type, "TAG")`.
#define LUMI_JSON_ALT_ITEM(V, x) LUMI_PP_CALL(LUMI_JSON_ALT_PAIR, (V, LUMI_PP_UNPAREN x))
#define LUMI_JSON_ALT_PAIR(V, type, tag) , ::contracts::json::detail::Alternative<type>{tag}
