// Freezes the base object prototype ahead of every page script, in the tamed form: each own data
// property becomes a non-configurable accessor whose getter answers the original value and whose
// setter refuses the prototype itself but, on any other receiver, defines an own writable property
// (so `SomeClass.prototype.toString = ...` in libraries keeps working). Then the prototype is frozen.
(function () {
  'use strict';
  var proto = Object.prototype;
  if (Object.isFrozen(proto)) return;
  var names = Object.getOwnPropertyNames(proto);
  for (var i = 0; i < names.length; i++) {
    var name = names[i];
    var desc = Object.getOwnPropertyDescriptor(proto, name);
    if (!desc || !('value' in desc)) continue;
    (function (key, value) {
      Object.defineProperty(proto, key, {
        configurable: false,
        enumerable: desc.enumerable,
        get: function () {
          return value;
        },
        set: function (v) {
          if (this === proto) throw new TypeError('Object.prototype está congelado: no se puede cambiar «' + String(key) + '».');
          Object.defineProperty(this, key, { value: v, writable: true, enumerable: true, configurable: true });
        },
      });
    })(name, desc.value);
  }
  Object.freeze(proto);
})();
