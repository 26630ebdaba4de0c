// The tuning page: live pictures, the colour window's sliders, the pixel and
// region questions, and the boot settings file. Every request carries the
// access token the page was opened with.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const bounds = [
  {name: 'hMin', max: 180}, {name: 'hMax', max: 180},
  {name: 'sMin', max: 255}, {name: 'sMax', max: 255},
  {name: 'vMin', max: 255}, {name: 'vMax', max: 255},
];
let frameSize = {width: 640, height: 480};
let windowKnown = false;
// With several colour signatures (huepilot --signature): the one the
// sliders and drags change, and how many there are (0: none, the page as
// for one window).
let chosenSignature = 1;
let signatureTotal = 0;

function address(path, params) {
  const query = new URLSearchParams(params || {});
  query.set('token', token);
  return path + '?' + query.toString();
}

async function askJson(path, params, method) {
  const response = await fetch(address(path, params), {method: method || 'GET', cache: 'no-store'});
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

// Sliders with number fields, one pair per bound.
function buildWindowControls() {
  const box = document.getElementById('window');
  for (const bound of bounds) {
    const row = document.createElement('label');
    row.className = 'bound';
    row.innerHTML = `<span>${bound.name}</span>` +
      `<input type="range" id="${bound.name}-range" min="0" max="${bound.max}" value="0">` +
      `<input type="number" id="${bound.name}-number" min="0" max="${bound.max}" value="0">`;
    box.appendChild(row);
    const range = row.querySelector('input[type=range]');
    const number = row.querySelector('input[type=number]');
    range.addEventListener('input', () => { number.value = range.value; sendWindow(); });
    number.addEventListener('change', () => {
      const value = Math.min(bound.max, Math.max(0, Math.round(Number(number.value) || 0)));
      number.value = value;
      range.value = value;
      sendWindow();
    });
  }
}

function currentWindow() {
  const colourWindow = {};
  for (const bound of bounds) {
    colourWindow[bound.name] = Number(document.getElementById(bound.name + '-range').value);
  }
  colourWindow.hueWrap = document.getElementById('hueWrap').checked ? 1 : 0;
  return colourWindow;
}

function showWindow(colourWindow) {
  for (const bound of bounds) {
    document.getElementById(bound.name + '-range').value = colourWindow[bound.name];
    document.getElementById(bound.name + '-number').value = colourWindow[bound.name];
  }
  document.getElementById('hueWrap').checked = Boolean(colourWindow.hueWrap);
}

// One window request at a time; the last slider position always gets sent.
let sending = false;
let pending = false;
let lastLocalChange = 0;
async function sendWindow() {
  lastLocalChange = Date.now();
  if (sending) { pending = true; return; }
  sending = true;
  try {
    // The readouts follow once a frame has gone through the new window.
    if (signatureTotal > 0) {
      const params = currentWindow();
      params.signature = chosenSignature;
      await askJson('/signature-window', params, 'POST');
    } else {
      await askJson('/window', currentWindow(), 'POST');
    }
  } catch (error) {
    document.getElementById('suggestion').textContent = 'window not set: ' + error.message;
  }
  sending = false;
  lastLocalChange = Date.now();
  if (pending) { pending = false; sendWindow(); }
}

function sameWindow(a, b) {
  return bounds.every((bound) => a[bound.name] === b[bound.name]) && Boolean(a.hueWrap) === Boolean(b.hueWrap);
}

async function pollStatus() {
  try {
    const status = await askJson('/status');
    frameSize = {width: status.width, height: status.height};
    // Another viewer may have moved the window: the sliders follow the
    // server's, unless this page changed them a moment ago.
    const settled = !sending && Date.now() - lastLocalChange > 1500;
    if (status.signatures) showSignatures(status);
    // The camera's controls, where the program that owns the camera takes them.
    document.getElementById('camera-controls').hidden = status.cameraControl === undefined;
    const shown = status.signatures ? signatureWindow(status.signatures[chosenSignature - 1]) : status.window;
    if (!windowKnown || (settled && !sameWindow(currentWindow(), shown))) {
      showWindow(shown);
      windowKnown = true;
    }
    // A GStreamer pipeline is long: the header shows one line of it, the
    // title the whole.
    const source = document.getElementById('source');
    source.textContent = (status.camera ? 'camera ' + status.camera + ', ' : '') + status.width + '×' + status.height;
    source.title = source.textContent;
    document.getElementById('command-line').textContent = status.commandLine;
    document.getElementById('blob-count').textContent = status.signatureTargets
      ? status.signatureTargets.map((count, i) => `signature ${i + 1}: ${count}`).join(', ')
      : status.blobs;
    document.getElementById('drive').textContent = status.drive;
    document.getElementById('fps').textContent = status.fps.toFixed(1);
    document.getElementById('command-line').dataset.frame = status.frame;
    if (!document.getElementById('boot-camera').dataset.edited && status.camera) {
      document.getElementById('boot-camera').value = status.camera;
    }
    if ('region' in status) showRegion(status.region);
    if (!document.getElementById('boot-options').dataset.edited) {
      document.getElementById('boot-options').value =
          [status.options, regionOption(status.region)].filter(Boolean).join(' ') + signatureOptions(status);
    }
    if (status.live) showController(status);
  } catch (error) {
    document.getElementById('fps').textContent = 'no answer: ' + error.message;
  }
  setTimeout(pollStatus, 250);
}

// huepilot's own figures while it drives; huepilot-tune has none, and the
// section stays hidden.
function showController(status) {
  document.getElementById('controller').hidden = false;
  document.getElementById('sent-whole').textContent = status.sentWhole ? 'yes' : 'no';
  document.getElementById('processing').textContent = status.processingMs.toFixed(2) + ' ms';
  document.getElementById('line-problem').textContent = status.lineProblem || 'takes the commands';
  document.getElementById('start-window').textContent = status.startCommandLine;
  document.getElementById('kept-at-start').textContent = status.keptAtStart;
  document.getElementById('keep-controls').hidden = !status.settingsFile;
  document.getElementById('rewind-controls').hidden = !status.rewind;
  // With a geometry option the status carries the steered target's
  // direction and range (null while none is steered toward).
  document.getElementById('target-geometry-row').hidden = !('target' in status);
  if ('target' in status) document.getElementById('target-geometry').textContent = targetGeometryText(status.target);
}

// "yaw 12.3°, pitch -4.5°, range 1.23 m": the range only where known.
function targetGeometryText(target) {
  if (!target) return 'no target';
  const parts = ['yaw ' + target.yaw.toFixed(1) + '°', 'pitch ' + target.pitch.toFixed(1) + '°'];
  if (typeof target.range === 'number') parts.push('range ' + target.range.toFixed(2) + ' m');
  return parts.join(', ');
}

async function controllerAction(path, describe) {
  const result = document.getElementById('controller-result');
  try {
    result.textContent = describe(await askJson(path, {}, 'POST'));
  } catch (error) {
    result.textContent = error.message;
  }
}

function setUpController() {
  document.getElementById('keep').addEventListener('click', () => controllerAction('/keep',
      (answer) => 'kept huepilot ' + answer.window + ' in ' + answer.kept + ' for the next start'));
  document.getElementById('forget').addEventListener('click', () => controllerAction('/forget',
      (answer) => 'forgot the kept window: ' + answer.forgotten + ' removed; the boot settings hold again'));
  document.getElementById('rewind-save').addEventListener('click', () => controllerAction('/rewind-save',
      (answer) => answer.result));
}

// A stream that breaks (the server restarted, the network dropped) is
// opened again after a pause.
// The mask's stream names the chosen signature, whose mask it shows.
function streamParams(view, more) {
  const params = Object.assign({view: view}, more || {});
  if (view === 'mask' && signatureTotal > 0) params.signature = chosenSignature;
  return params;
}

function startStream(id, view) {
  const image = document.getElementById(id);
  image.addEventListener('error', () => {
    setTimeout(() => { image.src = address('/stream', streamParams(view, {again: Date.now()})); }, 1000);
  });
  image.src = address('/stream', streamParams(view));
}

// Picture coordinates of a pointer event, in the frame's pixels.
function framePoint(event) {
  const box = document.getElementById('overlay').getBoundingClientRect();
  const x = Math.floor((event.clientX - box.left) * frameSize.width / box.width);
  const y = Math.floor((event.clientY - box.top) * frameSize.height / box.height);
  return {
    x: Math.min(frameSize.width - 1, Math.max(0, x)),
    y: Math.min(frameSize.height - 1, Math.max(0, y)),
  };
}

function setUpPicture() {
  const picture = document.getElementById('picture');
  const selection = document.getElementById('selection');
  let start = null;
  let startClient = null;
  picture.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    picture.setPointerCapture(event.pointerId);
    start = framePoint(event);
    startClient = {x: event.clientX, y: event.clientY};
  });
  picture.addEventListener('pointermove', (event) => {
    if (!start) return;
    const box = picture.getBoundingClientRect();
    selection.hidden = false;
    selection.style.left = (Math.min(startClient.x, event.clientX) - box.left) + 'px';
    selection.style.top = (Math.min(startClient.y, event.clientY) - box.top) + 'px';
    selection.style.width = Math.abs(event.clientX - startClient.x) + 'px';
    selection.style.height = Math.abs(event.clientY - startClient.y) + 'px';
  });
  // A gesture the browser took over (a second finger, a system gesture)
  // leaves no rectangle half drawn.
  picture.addEventListener('pointercancel', () => {
    start = null;
    selection.hidden = true;
  });
  picture.addEventListener('pointerup', async (event) => {
    if (!start) return;
    const end = framePoint(event);
    const from = start;
    start = null;
    selection.hidden = true;
    if (Math.abs(end.x - from.x) < 3 && Math.abs(end.y - from.y) < 3) {
      showPixel(end);
    } else if (document.getElementById('drag-region').checked) {
      setRegion(regionBetween(from, end));
    } else if (signatureTotal > 0) {
      const subtract = event.shiftKey || document.getElementById('drag-subtract').checked;
      changeSignatureByRegion(from, end, subtract ? 'subtract' : 'add');
    } else {
      suggest(from, end);
    }
  });
}

async function showPixel(point) {
  try {
    const pixel = await askJson('/pixel', point);
    document.getElementById('pixel').textContent =
      `(${pixel.x}, ${pixel.y}): H ${pixel.hsv[0]}, S ${pixel.hsv[1]}, V ${pixel.hsv[2]}` +
      ` (B ${pixel.bgr[0]}, G ${pixel.bgr[1]}, R ${pixel.bgr[2]})`;
  } catch (error) {
    document.getElementById('pixel').textContent = error.message;
  }
}

function regionBetween(a, b) {
  return {
    x: Math.min(a.x, b.x), y: Math.min(a.y, b.y),
    width: Math.abs(a.x - b.x) + 1, height: Math.abs(a.y - b.y) + 1,
  };
}

async function suggest(a, b) {
  const region = regionBetween(a, b);
  const note = document.getElementById('suggestion');
  try {
    const answer = await askJson('/suggest', region);
    if (answer.windows.length === 0) {
      note.textContent = 'no window for that region';
      return;
    }
    showWindow(answer.windows[0]);
    note.textContent = `window for ${region.width}×${region.height} pixels at (${region.x}, ${region.y})`;
    if (answer.hueMeansNothing) {
      note.textContent += '; the region is nearly grey: its hue means nothing, and this window selects by brightness alone';
    }
    if (answer.windows.length > 1) {
      // A region across 0/180: the plain window keeps the side with more of
      // its pixels; the wrapped one, a click away, keeps both.
      const wrapped = answer.windows[1];
      note.textContent += `; its hues cross 0/180 and this window keeps the side with more of them: `;
      const use = document.createElement('button');
      use.type = 'button';
      use.id = 'use-wrapped';
      use.textContent = `wrap round: hue ≥ ${wrapped.hMin} or ≤ ${wrapped.hMax}`;
      use.addEventListener('click', () => { showWindow(wrapped); sendWindow(); use.remove(); });
      note.appendChild(use);
    }
    sendWindow();
  } catch (error) {
    note.textContent = error.message;
  }
}

// The part of the frame tested (huepilot --region), where the frames' owner
// takes one: its box over the picture (the rest dimmed), its numbers, and
// the controls that set it.
function showRegion(region) {
  document.getElementById('region-controls').hidden = false;
  const box = document.getElementById('region-box');
  document.getElementById('region').textContent = region ? region.join(',') : 'the whole frame';
  box.hidden = !region;
  if (!region) return;
  box.style.left = (100 * region[0] / frameSize.width) + '%';
  box.style.top = (100 * region[1] / frameSize.height) + '%';
  box.style.width = (100 * region[2] / frameSize.width) + '%';
  box.style.height = (100 * region[3] / frameSize.height) + '%';
}

// --region as the boot settings take it: "" for the whole frame.
function regionOption(region) {
  return region ? '--region ' + region.join(',') : '';
}

async function setRegion(params) {
  const note = document.getElementById('region-result');
  try {
    const answer = await askJson('/region', params, 'POST');
    note.textContent = answer.region ? 'testing ' + answer.region.join(',') + ' from the next frame'
                                     : 'testing the whole frame from the next frame';
  } catch (error) {
    note.textContent = error.message;
  }
}

// The windows of signatures 2 on as huepilot's options, for the boot
// settings file: "" without signatures.
function signatureOptions(status) {
  if (!status.signatures) return '';
  const options = status.signatures.slice(1).map((entry) => '--signature ' + entry.window.split(' ').join(','));
  return (status.options ? ' ' : '') + options.join(' ');
}

// A signature's window from the status's list entry.
function signatureWindow(entry) {
  const numbers = entry.window.split(' ').map(Number);
  const colourWindow = {hueWrap: entry.hueWrap ? 1 : 0};
  bounds.forEach((bound, i) => { colourWindow[bound.name] = numbers[i]; });
  return colourWindow;
}

// The list of signatures, each with its swatch and window; choosing one
// gives the sliders its window.
function showSignatures(status) {
  for (const part of document.querySelectorAll('.signatures-only')) part.hidden = false;
  const list = document.getElementById('signature-list');
  if (signatureTotal !== status.signatures.length) {
    signatureTotal = status.signatures.length;
    list.textContent = '';
    for (const entry of status.signatures) {
      const item = document.createElement('li');
      item.innerHTML = `<label><input type="radio" name="signature" id="signature-${entry.signature}"` +
        ` value="${entry.signature}"><span class="swatch" id="swatch-${entry.signature}"></span>` +
        `<span>signature ${entry.signature}: <code id="signature-window-${entry.signature}"></code></span></label>`;
      list.appendChild(item);
      item.querySelector('input').addEventListener('change', () => chooseSignature(entry.signature));
    }
    document.getElementById('signature-1').checked = true;
  }
  for (const entry of status.signatures) {
    document.getElementById('swatch-' + entry.signature).style.background = entry.colour;
    document.getElementById('signature-window-' + entry.signature).textContent = entry.window;
  }
  // The camera's answer, once the loop set the controls asked for.
  if (status.cameraControl !== lastCameraReport) {
    lastCameraReport = status.cameraControl;
    document.getElementById('camera-control-result').textContent = status.cameraControl;
  }
  lastSignatures = status.signatures;
}
let lastSignatures = [];
let lastCameraReport = '';

function chooseSignature(signature) {
  chosenSignature = signature;
  // Signatures 2 on go round the hue circle whenever hMin lies above hMax.
  const hueWrap = document.getElementById('hueWrap');
  hueWrap.disabled = signature > 1;
  showWindow(signatureWindow(lastSignatures[signature - 1]));
  lastLocalChange = 0;
  document.getElementById('mask').src = address('/stream', streamParams('mask'));
}

async function changeSignatureByRegion(a, b, mode) {
  const params = regionBetween(a, b);
  params.signature = chosenSignature;
  params.mode = mode;
  const note = document.getElementById('signature-result');
  try {
    const answer = await askJson('/signature-region', params, 'POST');
    showWindow(answer.window);
    lastLocalChange = Date.now();
    note.textContent = (mode === 'add' ? 'added' : 'subtracted') + ` the colours of ${params.width}×${params.height}` +
      ` pixels at (${params.x}, ${params.y}): signature ${answer.signature} now ${bounds.map((bound) =>
        answer.window[bound.name]).join(' ')}`;
  } catch (error) {
    note.textContent = error.message;
  }
}

function setUpCameraControls() {
  const ask = async (control, value) => {
    const note = document.getElementById('camera-control-result');
    try {
      const answer = await askJson('/camera-control', {control: control, value: value}, 'POST');
      note.textContent = 'asked the camera for ' + answer.asked;
    } catch (error) {
      note.textContent = error.message;
    }
  };
  document.getElementById('fix-exposure').addEventListener('click', () => ask('auto_exposure', 1));
  document.getElementById('auto-exposure').addEventListener('click', () => ask('auto_exposure', 3));
  document.getElementById('fix-wb').addEventListener('click', () => ask('auto_wb', 0));
  document.getElementById('auto-wb').addEventListener('click', () => ask('auto_wb', 1));
}

function setUpBootForm() {
  const form = document.getElementById('boot');
  for (const id of ['boot-camera', 'boot-options']) {
    document.getElementById(id).addEventListener('input', (event) => { event.target.dataset.edited = 'yes'; });
  }
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const params = currentWindow();
    params.camera = document.getElementById('boot-camera').value;
    params.serial = document.getElementById('boot-serial').value;
    params.options = document.getElementById('boot-options').value;
    params.debug = document.getElementById('boot-debug').checked ? 1 : 0;
    const link = document.createElement('a');
    link.href = address('/environment', params);
    link.download = 'huepilot';
    document.body.appendChild(link);
    link.click();
    link.remove();
  });
}

buildWindowControls();
document.getElementById('hueWrap').addEventListener('change', sendWindow);
setUpPicture();
setUpBootForm();
setUpController();
setUpCameraControls();
document.getElementById('whole-frame').addEventListener('click', () => setRegion({whole: 1}));
startStream('overlay', 'overlay');
startStream('mask', 'mask');
pollStatus();
