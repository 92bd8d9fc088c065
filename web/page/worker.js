// The page's worker: the compiled module and its calls run here, off the
// page's thread. It follows createKivexModule and kivexCalls in the source
// page.js starts it from.
//
// In: { wasm } once, then { id, call, args } with call one of convert,
// review, choose, swatch and args as kivexCalls takes them. Out: { id,
// result } or { id, error }, the result's byte arrays moved, not copied.
/* global createKivexModule, kivexCalls */
(function () {
  'use strict';
  let started = null;
  const calls = kivexCalls(() => started);

  function transferables(result) {
    const moved = [];
    for (const value of Object.values(result)) {
      if (value instanceof Uint8Array && value.byteLength > 0) moved.push(value.buffer);
    }
    return moved;
  }

  self.onmessage = async (event) => {
    const message = event.data;
    if (message.wasm) {
      started = createKivexModule({ wasmBinary: message.wasm }).then((module) => {
        module._kivexStart();
        return module;
      });
      return;
    }
    try {
      const result = await calls[message.call](...message.args);
      self.postMessage({ id: message.id, result }, transferables(result));
    } catch (error) {
      self.postMessage({ id: message.id, error: String(error && error.message ? error.message : error) });
    }
  };
})();
