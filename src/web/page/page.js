// The page's glue: files in and out of the tools' in-memory file system, the
// tools run through the binding, and the audio plumbing (playing a WAV file,
// capturing the input). Every rule of the tape, its format and its sound is in
// the compiled tools; nothing here reads or writes a tape's bytes.
'use strict';

const page = {
  tools: null,   // the compiled tools, once loaded
  run: 0,        // each piece of work gets a fresh folder
  folder: null,  // the current one
  image: null,   // { name, bytes } of the tape made or heard
  wav: null,     // { name, bytes } of its rendering
  playing: null, // { context, source, started, duration, timer }
  hearing: null, // { context, stream, node, buffer, capacity, peak, samples, busy }
  urls: [],
};

const $ = (id) => document.getElementById(id);

function setStatus(text) {
  $('status').textContent = text;
}

function showError(text) {
  $('messages').textContent = text;
}

function clearError() {
  $('messages').textContent = '';
}

function showListing(text) {
  $('listing').textContent = text;
}

// --- The tools --------------------------------------------------------------

// A fresh folder of the in-memory file system, made the current one, so the
// tools' messages name files as the user chose them. The last one goes, with
// what the tools wrote there: what the page offers it holds in copies of its own.
function freshFolder() {
  const FS = page.tools.FS;
  const folder = `/work${++page.run}`;
  FS.mkdir(folder);
  FS.chdir(folder);
  if (page.folder) {
    removeTree(page.folder);
  }
  page.folder = folder;
  return folder;
}

function removeTree(folder) {
  const FS = page.tools.FS;
  for (const name of FS.readdir(folder)) {
    if (name === '.' || name === '..') {
      continue;
    }
    const entry = `${folder}/${name}`;
    if (FS.isDir(FS.stat(entry).mode)) {
      removeTree(entry);
    } else {
      FS.unlink(entry);
    }
  }
  FS.rmdir(folder);
}

async function putFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  page.tools.FS.writeFile(file.name, bytes);
  return bytes;
}

function runTool(tool, args) {
  const t = page.tools;
  for (const arg of args) {
    t.ccall('web_argument', null, ['string'], [arg]);
  }
  const status = t.ccall('web_run', 'number', ['string'], [tool]);
  return { status, out: t.UTF8ToString(t._web_out()), err: t.UTF8ToString(t._web_err()) };
}

function appendBin(image, bin, noHeader, tapeName) {
  const t = page.tools;
  const status = t.ccall('web_tapejoin', 'number', ['string', 'string', 'number', 'string'],
    [image, bin, noHeader ? 1 : 0, tapeName]);
  return { status, out: t.UTF8ToString(t._web_out()) };
}

function readFile(name) {
  return page.tools.FS.readFile(name);
}

// --- Saving -----------------------------------------------------------------

function offer(link, name, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  page.urls.push(url);
  link.href = url;
  link.download = name;
  link.hidden = false;
  return url;
}

function forgetOffers() {
  for (const url of page.urls) {
    URL.revokeObjectURL(url);
  }
  page.urls = [];
  $('download-cas').hidden = true;
  $('download-wav').hidden = true;
  $('saved-files').replaceChildren();
}

function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// The tape made, opened or heard: offered to save and, when it is sound,
// rendered as a WAV file ready to play (tapewav renders no image with faults).
function tapeReady(name, bytes, sound) {
  page.image = sound ? { name, bytes } : null;
  offer($('download-cas'), name, bytes, 'application/octet-stream');
  renderWav();
  if (!sound) {
    setStatus(`${name} has faults, so it is not rendered to play`);
  }
}

function renderWav() {
  stopPlaying();
  page.wav = null;
  $('download-wav').hidden = true;
  $('play').disabled = true;
  if (!page.image) {
    return;
  }
  freshFolder();
  page.tools.FS.writeFile(page.image.name, page.image.bytes);
  const wavName = `${baseName(page.image.name)}.wav`;
  const result = runTool('tapewav', ['--rate', $('wav-rate').value, '--bits', $('wav-bits').value, '--',
    page.image.name, wavName]);
  if (result.status !== 0) {
    showError(result.err || result.out);
    return;
  }
  page.wav = { name: wavName, bytes: readFile(wavName) };
  offer($('download-wav'), wavName, page.wav.bytes, 'audio/wav');
  $('play').disabled = false;
}

// Lists the image `name` of the current folder, under `heading`.
function listImage(name, heading) {
  const listing = runTool('tapelist', ['--', name]);
  showListing((heading || '') + listing.out);
  if (listing.err) {
    showError(listing.err);
  }
  return listing;
}

// Offers each file the image `name` holds, those with faults too: the listing says which they are.
function offerFiles(name) {
  const extraction = runTool('tapelist', ['--extract', 'files', '--force', '--', name]);
  const list = $('saved-files');
  list.replaceChildren();
  const names = page.tools.FS.analyzePath('files').exists
    ? page.tools.FS.readdir('files').filter((n) => n !== '.' && n !== '..')
    : [];
  for (const file of names) {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.className = 'button';
    link.textContent = `Save ${file}`;
    offer(link, file, readFile(`files/${file}`), 'application/octet-stream');
    item.append(link);
    list.append(item);
  }
  if (extraction.status === 2 && extraction.err) {
    showError(extraction.err);
  }
}

// --- Make a tape --------------------------------------------------------------

function binsChosen() {
  const rows = $('bin-rows');
  rows.replaceChildren();
  const files = [...$('bin-files').files];
  files.forEach((file, i) => {
    const row = document.createElement('tr');
    const nameCell = document.createElement('td');
    nameCell.textContent = file.name;
    const tapeCell = document.createElement('td');
    const tapeName = document.createElement('input');
    tapeName.type = 'text';
    tapeName.id = `tape-name-${i}`;
    tapeName.value = baseName(file.name);
    tapeName.setAttribute('aria-label', `Tape name for ${file.name}`);
    tapeCell.append(tapeName);
    const headerCell = document.createElement('td');
    const noHeader = document.createElement('input');
    noHeader.type = 'checkbox';
    noHeader.id = `no-header-${i}`;
    noHeader.setAttribute('aria-label', `${file.name} has no header`);
    headerCell.append(noHeader);
    row.append(nameCell, tapeCell, headerCell);
    rows.append(row);
  });
  $('bin-table').hidden = files.length === 0;
  $('make-tape').disabled = files.length === 0;
}

async function casChosen() {
  clearError();
  const file = $('cas-file').files[0];
  if (!file) {
    return;
  }
  freshFolder();
  await putFile(file);
  listImage(file.name);
  offerFiles(file.name);
}

async function makeTape() {
  clearError();
  forgetOffers();
  page.image = null;
  const bins = [...$('bin-files').files];
  const existing = $('cas-file').files[0];
  freshFolder();
  const imageName = existing ? existing.name : `${baseName(bins[0].name)}.cas`;
  if (existing) {
    await putFile(existing);
  }
  let messages = '';
  for (const [i, bin] of bins.entries()) {
    await putFile(bin);
    const result = appendBin(imageName, bin.name, $(`no-header-${i}`).checked, $(`tape-name-${i}`).value);
    messages += result.out;
    if (result.status !== 0) {
      showListing(messages);
      showError(result.out);
      return;
    }
  }
  const bytes = readFile(imageName);
  const listing = listImage(imageName, `${messages}\n`);
  offerFiles(imageName);
  tapeReady(imageName, bytes, listing.status === 0);
  setStatus(`${imageName}: ${bytes.length} bytes`);
}

// --- Play it ------------------------------------------------------------------

function timeText(seconds) {
  const whole = Math.max(0, Math.ceil(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')} left`;
}

async function play() {
  if (!page.wav) {
    return;
  }
  stopPlaying();
  const rate = Number($('wav-rate').value);
  const context = new AudioContext({ sampleRate: rate });
  // The browser reads the WAV container; its copy is taken, the offered file stays whole.
  const buffer = await context.decodeAudioData(page.wav.bytes.slice().buffer);
  const source = context.createBufferSource();
  source.buffer = buffer;
  source.connect(context.destination);
  const playing = { context, source, started: context.currentTime, duration: buffer.duration, timer: 0 };
  page.playing = playing;
  source.onended = () => {
    if (page.playing === playing) {
      stopPlaying();
      $('progress').value = 1;
      $('time-left').textContent = 'played';
    }
  };
  source.start();
  $('progress').max = buffer.duration;
  playing.timer = setInterval(() => {
    const done = Math.min(buffer.duration, context.currentTime - playing.started);
    $('progress').value = done;
    $('time-left').textContent = timeText(buffer.duration - done);
  }, 200);
  $('stop').disabled = false;
  setStatus(`Playing ${page.wav.name}`);
}

function stopPlaying() {
  const playing = page.playing;
  if (!playing) {
    return;
  }
  page.playing = null;
  clearInterval(playing.timer);
  try {
    playing.source.stop();
  } catch (e) {
    // Already ended.
  }
  playing.context.close();
  $('stop').disabled = !page.hearing;
  setStatus('Stopped');
}

// --- Record a tape --------------------------------------------------------------

// Runs in the audio thread: hands each quantum of captured samples, its
// channels mixed, to the page. It writes no output, so nothing is heard.
const CAPTURE_WORKLET = `
class Capture extends AudioWorkletProcessor {
  process(inputs) {
    const input = inputs[0];
    if (input && input.length > 0) {
      const mixed = new Float32Array(input[0].length);
      for (const channel of input) {
        for (let i = 0; i < mixed.length; ++i) mixed[i] += channel[i] / input.length;
      }
      this.port.postMessage(mixed, [mixed.buffer]);
    }
    return true;
  }
}
registerProcessor('tape-capture', Capture);
`;

async function captureNode(context, source, hear) {
  if (context.audioWorklet) {
    const url = URL.createObjectURL(new Blob([CAPTURE_WORKLET], { type: 'application/javascript' }));
    try {
      await context.audioWorklet.addModule(url);
      const node = new AudioWorkletNode(context, 'tape-capture');
      node.port.onmessage = (event) => hear(event.data);
      source.connect(node).connect(context.destination);
      page.capture = 'AudioWorklet';
      return node;
    } catch (e) {
      // Some browsers refuse a worklet from a page opened as a file; the older node does the same work.
    } finally {
      URL.revokeObjectURL(url);
    }
  }
  const node = context.createScriptProcessor(4096, 1, 1);
  node.onaudioprocess = (event) => hear(new Float32Array(event.inputBuffer.getChannelData(0)));
  source.connect(node).connect(context.destination);
  page.capture = 'ScriptProcessor';
  return node;
}

async function record() {
  if (page.hearing) {
    return;
  }
  clearError();
  stopPlaying();
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 },
    });
  } catch (e) {
    showError(`The page may not use the audio input: ${e.message}`);
    return;
  }
  const context = new AudioContext();
  const source = context.createMediaStreamSource(stream);
  const t = page.tools;
  t.ccall('web_listen_start', null, ['number'], [context.sampleRate]);
  const hearing = { context, stream, node: null, buffer: 0, capacity: 0, peak: 0, samples: 0, busy: 0 };
  page.hearing = hearing;
  forgetOffers();
  page.image = null;
  $('blocks').textContent = '';
  hearing.node = await captureNode(context, source, (samples) => hear(hearing, samples));
  $('record').disabled = true;
  $('stop').disabled = false;
  setStatus(`Recording at ${context.sampleRate} samples a second`);
}

function hear(hearing, samples) {
  if (page.hearing !== hearing) {
    return;
  }
  const t = page.tools;
  if (samples.length > hearing.capacity) {
    if (hearing.buffer) {
      t._free(hearing.buffer);
    }
    hearing.capacity = Math.max(samples.length, 16384);
    hearing.buffer = t._malloc(hearing.capacity * 4);
  }
  const started = performance.now();
  t.HEAPF32.set(samples, hearing.buffer / 4);
  t._web_listen(hearing.buffer, samples.length);
  hearing.busy += performance.now() - started;
  hearing.samples += samples.length;
  const rows = t.UTF8ToString(t._web_out());
  if (rows) {
    $('blocks').textContent += rows;
  }
  let peak = 0;
  for (const sample of samples) {
    peak = Math.max(peak, Math.abs(sample));
  }
  // The meter falls back slowly, so a moment's peak can be read.
  hearing.peak = Math.max(peak, hearing.peak * 0.93);
  $('level').value = Math.min(1, hearing.peak);
}

function stopRecording() {
  const hearing = page.hearing;
  if (!hearing) {
    return;
  }
  page.hearing = null;
  hearing.node.disconnect();
  for (const track of hearing.stream.getTracks()) {
    track.stop();
  }
  hearing.context.close();
  const t = page.tools;
  freshFolder();
  const name = 'heard.cas';
  const status = t.ccall('web_listen_stop', 'number', ['string'], [name]);
  const out = t.UTF8ToString(t._web_out());
  const err = t.UTF8ToString(t._web_err());
  if (hearing.buffer) {
    t._free(hearing.buffer);
  }
  $('level').value = 0;
  $('record').disabled = false;
  $('stop').disabled = true;
  const seconds = hearing.samples / hearing.context.sampleRate;
  page.lastSpeed = hearing.busy > 0 ? (seconds * 1000) / hearing.busy : 0;
  setStatus(`Heard ${seconds.toFixed(1)} s; decoding took ${(hearing.busy / 1000).toFixed(2)} s`);
  showListing(out);
  if (err) {
    showError(err);
  }
  if (status === 2 || !page.tools.FS.analyzePath(name).exists) {
    return;
  }
  offerFiles(name);
  tapeReady(name, readFile(name), status === 0);
}

function stop() {
  stopPlaying();
  stopRecording();
}

// --- Open an image or a recording -------------------------------------------------

async function openFile(file) {
  clearError();
  forgetOffers();
  page.image = null;
  freshFolder();
  await putFile(file);
  if (file.name.toLowerCase().endsWith('.wav')) {
    const heard = `${baseName(file.name)}.cas`;
    const scan = runTool('tapescan', ['--blocks', '--', file.name, heard]);
    showListing(scan.out);
    if (scan.err) {
      showError(scan.err);
    }
    if (page.tools.FS.analyzePath(heard).exists) {
      offerFiles(heard);
      tapeReady(heard, readFile(heard), scan.status === 0);
    }
  } else {
    const listing = listImage(file.name);
    if (listing.status !== 2) {
      offerFiles(file.name);
      tapeReady(file.name, readFile(file.name), listing.status === 0);
    }
  }
}

function watchDrops() {
  const zone = document.body;
  const dropZone = $('drop-zone');
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    dropZone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    dropZone.classList.remove('over');
    const file = event.dataTransfer.files[0];
    if (file) {
      guarded(openFile)(file);
    }
  });
}

// --- Start --------------------------------------------------------------------

// What went wrong in the page itself (a file the browser could not read, a sound it could not play) is shown too.
function guarded(action) {
  return async (...args) => {
    try {
      await action(...args);
    } catch (e) {
      showError(`${e.name}: ${e.message}`);
    }
  };
}

async function start() {
  page.tools = await createTapejoin();
  const on = (id, event, action) => $(id).addEventListener(event, guarded(action));
  on('bin-files', 'change', binsChosen);
  on('cas-file', 'change', casChosen);
  on('make-tape', 'click', makeTape);
  on('wav-rate', 'change', renderWav);
  on('wav-bits', 'change', renderWav);
  on('play', 'click', play);
  on('stop', 'click', stop);
  on('record', 'click', record);
  on('open-file', 'change', async () => {
    if ($('open-file').files[0]) {
      await openFile($('open-file').files[0]);
    }
  });
  watchDrops();
  document.body.dataset.ready = 'yes';
  setStatus('Ready');
}

start().catch((e) => {
  showError(`The page could not start: ${e.message}`);
});
