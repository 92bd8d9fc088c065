// The page: sheets in, palette choices, the preview and the results out.
// The work is done by the programs' code in a worker (engine.js holds it);
// this script only keeps the page's state and draws it.
/* global kivexEngine */
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  // brasko's palette, the family's default.
  const defaultPalette = '0002080A1012181A8082888A9092989A';
  const slowWork = 500; // ms before the progress bar shows

  const state = {
    sheets: [], // { name, bytes }
    shown: 0,
    codes: parseCodes(defaultPalette),
    locked: new Array(16).fill(false),
    entry: 0,
    variant: 'Plain',
    transparent: null, // the entry pixels below half alpha become, or none
    colours: null, // the 16 expanded colours, RGBA bytes
    preview: null, // the last review
    look: { scale: 1, grid: false, compare: false }, // the preview PNG's, as the last review made it
    block: [1, 1], // its block's cells across and down, and the listing's label name
    label: 'sprite',
    urls: [],
  };

  // The worker, started from the page's own copy of its source: a blob is the
  // one worker a page opened from disk may start.
  const engine = kivexEngine;
  const source = [engine.compiled, engine.calls, engine.worker].join('\n');
  const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
  worker.postMessage({ wasm: decodeBase64(engine.wasm) });
  let nextId = 1;
  const waiting = new Map();
  worker.onmessage = (event) => {
    const { id, result, error } = event.data;
    const done = waiting.get(id);
    waiting.delete(id);
    if (error !== undefined) done.reject(new Error(error));
    else done.resolve(result);
  };
  function call(name, ...args) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      worker.postMessage({ id, call: name, args });
    });
  }

  function decodeBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }

  function parseCodes(text) {
    const codes = [];
    for (let i = 0; i < 16; ++i) codes.push(parseInt(text.substr(2 * i, 2), 16));
    return codes;
  }

  const hex2 = (code) => code.toString(16).toUpperCase().padStart(2, '0');
  const paletteText = () => state.codes.map(hex2).join('');
  const rgbOf = (i) =>
    state.colours ? [state.colours[4 * i], state.colours[4 * i + 1], state.colours[4 * i + 2]] : [0, 0, 0];
  const cssColour = (rgb) => `rgb(${rgb[0]}, ${rgb[1]}, ${rgb[2]})`;

  // The swatches, the code grid and the scales, made once.
  function buildControls() {
    const swatches = $('swatches');
    for (let i = 0; i < 16; ++i) {
      const button = document.createElement('button');
      button.type = 'button';
      button.id = `entry-${i}`;
      button.className = 'swatch';
      button.addEventListener('click', () => selectEntry(i));
      swatches.append(button);
    }
    const codes = $('codes');
    for (let code = 0; code < 256; ++code) {
      const button = document.createElement('button');
      button.type = 'button';
      button.id = `code-${hex2(code)}`;
      button.className = 'code';
      button.title = hex2(code);
      button.setAttribute('aria-label', `code ${hex2(code)}`);
      button.addEventListener('click', () => setCode(state.entry, code));
      codes.append(button);
    }
    const transparent = $('transparent');
    for (let i = 0; i < 16; ++i) transparent.append(new Option(`entry ${i}`, String(i)));
    const scale = $('scale');
    for (let s = 1; s <= 16; ++s) scale.append(new Option(`${s}\u00d7`, String(s)));
    scale.value = '4';
    for (const id of ['cells-width', 'cells-height']) {
      for (let side = 8; side <= 256; side += 8) $(id).append(new Option(String(side), String(side)));
    }
  }

  // kivex's --label and --cells as the page has them: nothing where the
  // choice is the programs' own default, so a run without them is the
  // plain one.
  function listingOptions() {
    const label = $('label').value;
    const across = Number($('cells-width').value);
    const down = Number($('cells-height').value);
    return {
      label: label === '' ? undefined : label,
      cells: across === 8 && down === 8 ? undefined : `${across}x${down}`,
    };
  }

  function selectEntry(i) {
    state.entry = i;
    drawPalette();
    $('red').focus();
  }

  function setCode(entry, code) {
    state.codes[entry] = code;
    $('palette').value = paletteText();
    paletteChanged();
  }

  // The swatches and the editor as the state has them.
  function drawPalette() {
    for (let i = 0; i < 16; ++i) {
      const button = $(`entry-${i}`);
      const rgb = rgbOf(i);
      button.style.background = cssColour(rgb);
      button.style.color = rgb[0] * 0.3 + rgb[1] * 0.59 + rgb[2] * 0.11 > 128 ? '#000' : '#fff';
      button.textContent = `${i}${state.locked[i] ? ' \u{1F512}' : ''}`;
      button.setAttribute('aria-pressed', String(i === state.entry));
      button.setAttribute('aria-label', `entry ${i}, code ${hex2(state.codes[i])}${state.locked[i] ? ', kept' : ''}`);
    }
    const code = state.codes[state.entry];
    $('editor-heading').textContent = `Entry ${state.entry}`;
    $('red').value = String(code >> 5);
    $('green').value = String((code >> 2) & 7);
    $('blue').value = String(code & 3);
    $('code').textContent = hex2(code);
    $('lock').checked = state.locked[state.entry];
    for (let c = 0; c < 256; ++c) {
      const button = $(`code-${hex2(c)}`);
      button.setAttribute('aria-pressed', String(c === code));
    }
  }

  // The grid's colours come from the module too: the expansion is the
  // programs', Plain or Adjusted.
  async function paintCodeGrid() {
    const rows = [];
    for (let block = 0; block < 16; ++block) {
      let text = '';
      for (let i = 0; i < 16; ++i) text += hex2(block * 16 + i);
      rows.push(call('swatch', text, { variant: state.variant }));
    }
    const results = await Promise.all(rows);
    results.forEach((result, block) => {
      for (let i = 0; i < 16; ++i) {
        const c = result.colours;
        $(`code-${hex2(block * 16 + i)}`).style.background = cssColour([c[4 * i], c[4 * i + 1], c[4 * i + 2]]);
      }
    });
  }

  function setStatus(text) {
    $('status').textContent = text;
  }

  function releaseUrls() {
    for (const url of state.urls) URL.revokeObjectURL(url);
    state.urls = [];
  }

  function linkTo(anchor, bytes, type, name) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    state.urls.push(url);
    anchor.href = url;
    anchor.download = name;
    anchor.hidden = false;
  }

  const baseName = (name) => name.replace(/\.png$/i, '');

  // Each change asks for one new round of work; a round asked for while one
  // runs waits, and only the latest waiting one runs.
  let running = false;
  let again = false;
  function paletteChanged() {
    drawPalette();
    refresh();
  }

  // What the last round showed is withdrawn at once, so that nothing on the
  // page belongs to a sheet or palette it no longer has.
  function withdrawResults(text) {
    $('listing-slot').replaceChildren(hintText('the listing, once the sheet is converted'));
    if (text) setStatus(text);
  }

  async function refresh() {
    const sheet = state.sheets[state.shown];
    withdrawResults(sheet ? `Converting ${sheet.name}\u2026` : '');
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        await work();
      } while (again);
    } finally {
      running = false;
    }
  }

  async function work() {
    const palette = paletteText();
    const variant = state.variant;
    const swatch = await call('swatch', palette, { variant });
    state.colours = swatch.colours;
    drawPalette();
    releaseUrls();
    if (swatch.swatch) linkTo($('swatch-png'), swatch.swatch, 'image/png', 'palette.png');
    for (const format of ['gpl', 'pal', 'hex', 'act']) {
      const made = await call('paletteFile', palette, { name: `palette.${format}`, variant });
      if (made.file) linkTo($(`palette-${format}`), made.file, 'application/octet-stream', `palette.${format}`);
    }
    const sheet = state.sheets[state.shown];
    if (!sheet) return;

    const timer = setTimeout(() => {
      $('progress').hidden = false;
    }, slowWork);
    try {
      const listing = listingOptions();
      const options = { name: sheet.name, variant, transparent: state.transparent, cells: listing.cells };
      // The preview PNG is kivexview's for the scale and grid shown.
      const look = { scale: Number($('scale').value), grid: $('grid').checked, compare: $('compare').checked };
      const [converted, reviewed] = await Promise.all([
        call('convert', sheet.bytes, palette, { ...options, label: listing.label }),
        call('review', sheet.bytes, palette, { ...options, ...look }),
      ]);
      if (again) return;
      state.block = options.cells ? options.cells.split('x').map((side) => Number(side) / 8) : [1, 1];
      // A refused label names no cell: there is no listing to find it in.
      state.label = converted.status === 0 ? (listing.label ?? 'sprite') : null;
      showReview(reviewed, look);
      if (converted.status !== 0) {
        setStatus(converted.message.replace(/\n$/, ''));
        return;
      }
      const anchor = document.createElement('a');
      anchor.id = 'listing';
      anchor.textContent = `Listing ${baseName(sheet.name)}.h`;
      linkTo(anchor, converted.listing, 'text/plain', `${baseName(sheet.name)}.h`);
      $('listing-slot').replaceChildren(anchor);
      setStatus(`${sheet.name}: Converting ${converted.columns * converted.rows} sprites. DONE!`);
    } finally {
      clearTimeout(timer);
      $('progress').hidden = true;
    }
  }

  function hintText(text) {
    const span = document.createElement('span');
    span.className = 'hint';
    span.textContent = text;
    return span;
  }

  function showReview(reviewed, look) {
    state.preview = reviewed.status === 0 || reviewed.indices.length > 0 ? reviewed : null;
    state.look = look;
    $('report').textContent = reviewed.report.replace(/\r\n/g, '\n');
    if (reviewed.preview) {
      const link = $('preview-png');
      linkTo(link, reviewed.preview, 'image/png', `${baseName(state.sheets[state.shown].name)}-preview.png`);
      const parts = [`${look.scale}\u00d7`, ...(look.grid ? ['cell grid'] : []), ...(look.compare ? ['sheet beside it'] : [])];
      link.textContent = `Preview PNG (${parts.join(', ')})`;
    } else {
      $('preview-png').hidden = true;
    }
    drawPreview();
  }

  // The preview from its indices at 1:1, enlarged without smoothing, with
  // the cell grid over it.
  function drawPreview() {
    const canvas = $('preview');
    const context = canvas.getContext('2d');
    const review = state.preview;
    ++pictureRound;
    if (!review || review.width === 0 || review.height === 0) {
      canvas.width = 8;
      canvas.height = 8;
      context.clearRect(0, 0, 8, 8);
      return;
    }
    if (state.look.compare && review.preview && $('compare').checked) {
      drawPicture(canvas, review.preview, pictureRound);
      return;
    }
    delete canvas.dataset.compare;
    // A canvas has a largest side; a large sheet is enlarged less.
    const wanted = Number($('scale').value);
    const scale = Math.max(1, Math.min(wanted, Math.floor(16384 / Math.max(review.width, review.height))));
    const image = new ImageData(review.width, review.height);
    const colours = review.colours;
    const pixels = image.data;
    const indices = review.indices;
    // The transparent entry see-through, as kivexview draws it.
    const clear = state.transparent ?? -1;
    for (let p = 0; p < indices.length; ++p) {
      const c = 4 * indices[p];
      pixels[4 * p] = colours[c];
      pixels[4 * p + 1] = colours[c + 1];
      pixels[4 * p + 2] = colours[c + 2];
      pixels[4 * p + 3] = indices[p] === clear ? 0 : 255;
    }
    const plain = document.createElement('canvas');
    plain.width = review.width;
    plain.height = review.height;
    plain.getContext('2d').putImageData(image, 0, 0);
    canvas.width = review.width * scale;
    canvas.height = review.height * scale;
    context.imageSmoothingEnabled = false;
    context.drawImage(plain, 0, 0, canvas.width, canvas.height);
    canvas.dataset.scale = String(scale);
    if ($('grid').checked && scale >= 2) {
      context.strokeStyle = 'rgba(128, 128, 128, 0.6)';
      context.lineWidth = 1;
      context.beginPath();
      for (let x = 0; x <= review.width; x += 8) {
        context.moveTo(x * scale + 0.5, 0);
        context.lineTo(x * scale + 0.5, canvas.height);
      }
      for (let y = 0; y <= review.height; y += 8) {
        context.moveTo(0, y * scale + 0.5);
        context.lineTo(canvas.width, y * scale + 0.5);
      }
      context.stroke();
    }
  }

  // With the sheet beside it the canvas shows kivexview's own picture, which
  // only it draws: the sheet as its reader reads it, beside the preview.
  // A picture wider than a canvas can be is left to the download.
  let pictureRound = 0;
  async function drawPicture(canvas, png, round) {
    const bitmap = await createImageBitmap(new Blob([png], { type: 'image/png' })).catch(() => null);
    if (!bitmap || round !== pictureRound || Math.max(bitmap.width, bitmap.height) > 16384) return;
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    canvas.dataset.compare = '1';
    canvas.dataset.scale = String(state.look.scale);
  }

  // The cell under the pointer, in cells from the top left one, or null.
  function cellAt(event, canvas, review) {
    const box = canvas.getBoundingClientRect();
    if (canvas.dataset.compare) {
      // The picture's pixels: each cell spans 8 scaled pixels and its grid
      // line, the preview to the right of the sheet.
      const frame = state.look.grid ? 1 : 0;
      const span = 8 * state.look.scale + frame;
      const half = review.columns * span + frame;
      let x = ((event.clientX - box.left) * canvas.width) / box.width;
      const y = ((event.clientY - box.top) * canvas.height) / box.height;
      if (x >= half) x -= half;
      return { column: Math.floor(x / span), row: Math.floor(y / span) };
    }
    const scale = Number(canvas.dataset.scale || 1) * (box.width / canvas.width);
    return {
      column: Math.floor((event.clientX - box.left) / scale / 8),
      row: Math.floor((event.clientY - box.top) / scale / 8),
    };
  }

  function showCell(event) {
    const review = state.preview;
    if (!review || review.columns === 0) return;
    const { column, row } = cellAt(event, $('preview'), review);
    if (column < 0 || row < 0 || column >= review.columns || row >= review.rows) {
      $('cell-info').textContent = '';
      return;
    }
    // The listing's order: block by block, each block's cells in a run.
    const [across, down] = state.block;
    const blocksAcross = review.columns / across;
    const block = Math.floor(row / down) * blocksAcross + Math.floor(column / across);
    const cell = block * across * down + (row % down) * across + (column % across);
    const name = state.label === null ? '' : `: ._${state.label}_${cell}`;
    $('cell-info').textContent = `cell ${cell}${name} (column ${column}, row ${row})`;
  }

  async function addSheets(files) {
    if (files.length > 0) withdrawResults(`Reading ${files[0].name}\u2026`);
    const added = await Promise.all(
      Array.from(files).map(async (file) => ({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) })),
    );
    if (added.length === 0) return;
    state.sheets.push(...added);
    state.shown = state.sheets.length - added.length;
    const list = $('sheet-list');
    list.replaceChildren(...state.sheets.map((sheet, i) => new Option(sheet.name, String(i))));
    list.disabled = false;
    list.value = String(state.shown);
    refresh();
  }

  async function chooseForMe() {
    if (state.sheets.length === 0) {
      setStatus('Open or drop a sheet first: the palette is chosen for its colours.');
      return;
    }
    const keep = {};
    state.locked.forEach((locked, i) => {
      if (locked) keep[i] = state.codes[i];
    });
    $('choose').disabled = true;
    $('choice-report').textContent = 'Choosing\u2026';
    try {
      const chosen = await call('choose', state.sheets, { keep, variant: state.variant });
      $('choice-report').textContent = chosen.message;
      if (chosen.status === 0) {
        state.codes = parseCodes(chosen.palette);
        $('palette').value = chosen.palette;
        paletteChanged();
      }
    } finally {
      $('choose').disabled = false;
    }
  }

  function typedPalette() {
    const text = $('palette').value.trim();
    if (/^[0-9A-Fa-f]{32}$/.test(text)) {
      $('palette').setCustomValidity('');
      state.codes = parseCodes(text);
      paletteChanged();
    } else {
      $('palette').setCustomValidity('The palette is 32 hex digits.');
    }
  }

  function typedChannel() {
    const clamp = (id, top) => Math.max(0, Math.min(top, Math.trunc(Number($(id).value) || 0)));
    setCode(state.entry, (clamp('red', 7) << 5) | (clamp('green', 7) << 2) | clamp('blue', 3));
  }

  function wire() {
    $('sheets').addEventListener('change', (event) => addSheets(event.target.files));
    const zone = document.body;
    zone.addEventListener('dragover', (event) => {
      event.preventDefault();
      zone.classList.add('dragging');
    });
    zone.addEventListener('dragleave', () => zone.classList.remove('dragging'));
    zone.addEventListener('drop', (event) => {
      event.preventDefault();
      zone.classList.remove('dragging');
      addSheets(event.dataTransfer.files);
    });
    $('sheet-list').addEventListener('change', (event) => {
      state.shown = Number(event.target.value);
      refresh();
    });
    $('palette').addEventListener('input', typedPalette);
    $('variant').addEventListener('change', (event) => {
      state.variant = event.target.value;
      paintCodeGrid();
      refresh();
    });
    $('transparent').addEventListener('change', (event) => {
      state.transparent = event.target.value === '' ? null : Number(event.target.value);
      refresh();
    });
    for (const id of ['red', 'green', 'blue']) $(id).addEventListener('change', typedChannel);
    for (const id of ['cells-width', 'cells-height']) $(id).addEventListener('change', refresh);
    $('label').addEventListener('input', refresh);
    $('lock').addEventListener('change', (event) => {
      state.locked[state.entry] = event.target.checked;
      drawPalette();
    });
    $('choose').addEventListener('click', chooseForMe);
    $('copy-palette').addEventListener('click', async () => {
      try {
        await navigator.clipboard.writeText(paletteText());
        setStatus('Palette copied.');
      } catch {
        $('palette').select();
      }
    });
    // The canvas at once, then the preview PNG and its report line for the new look.
    for (const id of ['scale', 'grid', 'compare']) {
      $(id).addEventListener('change', () => {
        drawPreview();
        refresh();
      });
    }
    $('preview').addEventListener('mousemove', showCell);
  }

  buildControls();
  wire();
  $('palette').value = paletteText();
  paintCodeGrid();
  refresh();
})();
