(function () {
  'use strict';
  var proto = Object.prototype;
  Object.getOwnPropertyNames(proto).forEach(function (name) {
    var desc = Object.getOwnPropertyDescriptor(proto, name);
    if (!desc || !('value' in desc) || !desc.configurable) return;
    var value = desc.value;
    Object.defineProperty(proto, name, {
      configurable: false,
      enumerable: desc.enumerable,
      get: function () { return value; },
      set: function (v) {
        if (this === proto) throw new TypeError('Object.prototype está congelado: ' + name);
        Object.defineProperty(this, name, { value: v, writable: true, enumerable: true, configurable: true });
      }
    });
  });
  Object.freeze(proto);
})();
