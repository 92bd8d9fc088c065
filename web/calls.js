// The sprite tools' calls over the compiled module: functions that take a
// sheet's bytes and give back what kivex, kivexview, kivexpal and dormel
// would write and print. The build puts this one function into the ES module
// kivex.mjs (for scripts) and into the page's worker.
//
// Every call takes { variant: 'Plain' | 'Adjusted' } (Plain unless said)
// and, for a sheet, { name } (the file name its messages use, "sheet.png"
// unless said). Each gives { status, message, ... }: status is the exit
// status the program would give, message what it would print on standard
// error, byte for byte.

// `start` gives a promise of the started module (createKivexModule's, after
// its _kivexStart).
// eslint-disable-next-line no-unused-vars
function kivexCalls(start) {
  'use strict';
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // The parts and numbers of a call's result, as the module numbers them.
  const OUTPUT = 0;
  const MESSAGE = 1;
  const TEXT = 2;
  const INDICES = 3;
  const COLOURS = 4;
  const WIDTH = 1;
  const HEIGHT = 2;
  const COLUMNS = 3;
  const ROWS = 4;

  function adjustedOf(options) {
    const variant = options.variant ?? 'Plain';
    if (variant !== 'Plain' && variant !== 'Adjusted') throw new TypeError(`unknown variant '${variant}'`);
    return variant === 'Adjusted' ? 1 : 0;
  }

  // Runs `body` with `texts` copied into the module's memory as NUL-ended
  // strings (undefined as a null pointer: an option not given) and `blocks`
  // as plain blocks, all freed after.
  function withCopies(module, texts, blocks, body) {
    const pointers = [];
    const copy = (bytes, extra) => {
      const at = module._malloc(Math.max(bytes.length + extra, 1));
      if (!at) throw new RangeError('out of memory');
      pointers.push(at);
      module.HEAPU8.set(bytes, at);
      if (extra) module.HEAPU8[at + bytes.length] = 0;
      return at;
    };
    try {
      const textPointers = texts.map((text) => (text === undefined ? 0 : copy(encoder.encode(text ?? ''), 1)));
      const blockPointers = blocks.map((block) => copy(block, 0));
      return body(textPointers, blockPointers);
    } finally {
      for (const at of pointers) module._free(at);
    }
  }

  function part(module, which) {
    const size = module._kivexResultSize(which);
    const at = module._kivexResultData(which);
    return size === 0 ? new Uint8Array(0) : module.HEAPU8.slice(at, at + size);
  }

  function text(module, which) {
    return decoder.decode(part(module, which));
  }

  function number(module, which) {
    return module._kivexResultNumber(which);
  }

  function bytesOf(sheet) {
    if (sheet instanceof Uint8Array) return sheet;
    if (sheet instanceof ArrayBuffer) return new Uint8Array(sheet);
    if (ArrayBuffer.isView(sheet)) return new Uint8Array(sheet.buffer, sheet.byteOffset, sheet.byteLength);
    throw new TypeError('a sheet is given as a Uint8Array or an ArrayBuffer');
  }

  // An option's text as the program takes it, or undefined where it is not given.
  function optionText(value) {
    return value === undefined || value === null ? undefined : String(value);
  }

  // An entry from 0 to 15, or -1 for none.
  function entryOf(value) {
    if (value === undefined || value === null) return -1;
    if (!Number.isInteger(value) || value < 0 || value > 15) throw new RangeError(`there is no entry ${value}`);
    return value;
  }

  // kivex [--label NAME] [--cells WxH] [--transparent ENTRY] SHEET OUT.h
  // PALETTE: { status, message, listing, columns, rows }, options.label,
  // .cells ('16x16') and .transparent (the entry) giving the options; a label
  // or block kivex does not take is its usage mistake, in status and
  // message. The listing is the .h file's bytes, null where the program
  // writes none.
  async function convert(sheet, palette, options = {}) {
    const module = await start();
    const bytes = bytesOf(sheet);
    const transparent = entryOf(options.transparent);
    const texts = [options.name ?? 'sheet.png', palette, optionText(options.label), optionText(options.cells)];
    const status = withCopies(module, texts, [bytes], ([name, pal, label, cells], [data]) =>
      module._kivexConvert(name, data, bytes.length, pal, adjustedOf(options), label, cells, transparent),
    );
    return {
      status,
      message: text(module, MESSAGE),
      listing: status === 0 ? part(module, OUTPUT) : null,
      columns: number(module, COLUMNS),
      rows: number(module, ROWS),
    };
  }

  // kivexview [--cells WxH] [--transparent ENTRY] [--scale N] [--grid]
  // [--compare] SHEET PREVIEW.png PALETTE: { status, message, report,
  // preview, indices, colours, width, height, columns, rows },
  // options.cells, .transparent, .scale (1 to 16), .grid and .compare giving
  // the options. The report is what the
  // program prints on standard output before its closing DONE! (nothing
  // after a usage mistake, where it prints its usage), the preview
  // the PNG it writes; indices holds the converter's palette index of each
  // pixel at 1:1, whatever the look, a byte each, row by row, width by
  // height, and colours the palette's 16 expanded colours as red, green,
  // blue and alpha bytes.
  async function review(sheet, palette, options = {}) {
    const module = await start();
    const bytes = bytesOf(sheet);
    const transparent = entryOf(options.transparent);
    const scale = options.scale ?? 1;
    if (!Number.isInteger(scale) || scale < 1 || scale > 16) throw new RangeError(`there is no scale ${scale}`);
    const look = (options.grid ? 1 : 0) | (options.compare ? 2 : 0);
    const texts = [options.name ?? 'sheet.png', palette, optionText(options.cells)];
    const status = withCopies(module, texts, [bytes], ([name, pal, cells], [data]) =>
      module._kivexReview(name, data, bytes.length, pal, adjustedOf(options), cells, transparent, scale, look),
    );
    return {
      status,
      message: text(module, MESSAGE),
      report: text(module, TEXT),
      preview: status === 0 ? part(module, OUTPUT) : null,
      indices: part(module, INDICES),
      colours: part(module, COLOURS),
      width: number(module, WIDTH),
      height: number(module, HEIGHT),
      columns: number(module, COLUMNS),
      rows: number(module, ROWS),
    };
  }

  // kivexpal [--keep INDEX=CODE]... SHEET...: { status, message, palette }.
  // `sheets` is an array of { name, bytes }; options.keep maps an entry (0 to
  // 15) to the code it keeps, two hex digits or a number. The palette is the
  // program's line without its line end; the message is its report, or its
  // failure.
  async function choose(sheets, options = {}) {
    const module = await start();
    const adjusted = adjustedOf(options);
    const kept = Array.from({ length: 16 }, () => '--');
    for (const [entry, code] of Object.entries(options.keep ?? {})) {
      const index = Number(entry);
      if (!Number.isInteger(index) || index < 0 || index > 15) throw new RangeError(`there is no entry ${entry}`);
      const digits = typeof code === 'number' ? code.toString(16).padStart(2, '0') : String(code);
      if (!/^[0-9A-Fa-f]{2}$/.test(digits)) throw new RangeError(`the code '${code}' is not two hex digits`);
      kept[index] = digits;
    }
    module._kivexChooseBegin();
    let status = 0;
    for (const sheet of sheets) {
      const bytes = bytesOf(sheet.bytes);
      status = withCopies(module, [sheet.name ?? 'sheet.png'], [bytes], ([name], [data]) =>
        module._kivexChooseSheet(name, data, bytes.length, adjusted),
      );
      if (status !== 0) break;
    }
    if (status === 0) {
      status = withCopies(module, [kept.join('')], [], ([keep]) => module._kivexChooseEnd(keep, adjusted));
    }
    const line = text(module, TEXT);
    return { status, message: text(module, MESSAGE), palette: status === 0 ? line.replace(/\n$/, '') : null };
  }

  // dormel PALOUT.png PALETTE: { status, message, swatch, colours }: the
  // 128x8 PNG of the palette's 16 swatches, and their colours as review
  // gives them.
  async function swatch(palette, options = {}) {
    const module = await start();
    const status = withCopies(module, [palette], [], ([pal]) => module._kivexSwatch(pal, adjustedOf(options)));
    return {
      status,
      message: text(module, MESSAGE),
      swatch: status === 0 ? part(module, OUTPUT) : null,
      colours: part(module, COLOURS),
    };
  }

  // dormel NAME PALETTE for a palette file's NAME (.gpl, .pal, .hex or
  // .act, from options.name, "palette.gpl" unless said): { status, message,
  // file }, the file's bytes.
  async function paletteFile(palette, options = {}) {
    const module = await start();
    const status = withCopies(module, [options.name ?? 'palette.gpl', palette], [], ([name, pal]) =>
      module._kivexPaletteFile(name, pal, adjustedOf(options)),
    );
    return { status, message: text(module, MESSAGE), file: status === 0 ? part(module, OUTPUT) : null };
  }

  return { convert, review, choose, swatch, paletteFile };
}
