// The factory view: fetches the server's JSON API and draws it. Every text
// from the database goes into the page as text (textContent), never as HTML,
// and the control characters a device may put in its texts are shown as \xNN.
'use strict';

const charts = {};

function shown(text) {
  return String(text).replace(/[\x00-\x08\x0a-\x1f\x7f]/g,
    (c) => '\\x' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0'));
}

function el(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = shown(text);
  if (className) node.className = className;
  return node;
}

function addRow(tbody, cells) {
  const tr = el('tr');
  for (const cell of cells) {
    const td = typeof cell === 'object' && cell !== null ? el('td', cell.text, cell.className) : el('td', cell);
    if (typeof cell === 'number') td.className = 'number';
    tr.appendChild(td);
  }
  tbody.appendChild(tr);
  return tr;
}

function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
  return node;
}

function body(tableId) {
  return clear(document.querySelector('#' + tableId + ' tbody'));
}

function stationText(id) {
  return '0x' + id.toString(16).toUpperCase().padStart(8, '0');
}

function percent(value) {
  return (100 * value).toFixed(1) + ' %';
}

async function getJson(path, params) {
  const query = new URLSearchParams();
  for (const [name, value] of Object.entries(params || {})) {
    if (value !== undefined && value !== null && value !== '') query.set(name, value);
  }
  const url = path + (query.toString() ? '?' + query.toString() : '');
  const response = await fetch(url);
  const json = await response.json();
  if (!response.ok) throw new Error(url + ': ' + (json.error || response.status));
  return json;
}

function draw(id, config) {
  if (charts[id]) charts[id].destroy();
  config.options = Object.assign({animation: false, responsive: true, maintainAspectRatio: false}, config.options);
  charts[id] = new Chart(document.getElementById(id), config);
}

function spanParams() {
  return {
    from: document.getElementById('from').value,
    to: document.getElementById('to').value,
    station: document.getElementById('station').value.trim(),
  };
}

async function showYield(span) {
  const data = await getJson('/api/yield', span);
  const tbody = body('yield-table');
  for (const day of data.days) addRow(tbody, [day.day, day.devices, day.firstPass, percent(day.yield)]);
  draw('yield-chart', {
    type: 'bar',
    data: {
      labels: data.days.map((d) => d.day),
      datasets: [{label: 'first-pass yield %', data: data.days.map((d) => 100 * d.yield), backgroundColor: '#4a90d9'}],
    },
    options: {scales: {y: {min: 0, max: 100}}},
  });
}

async function showPareto(span) {
  const data = await getJson('/api/pareto', span);
  const tbody = body('pareto-table');
  let sum = 0;
  const cumulative = [];
  for (const entry of data.bySteps) {
    sum += entry.failures;
    cumulative.push(data.failures ? (100 * sum) / data.failures : 0);
    addRow(tbody, [entry.step, entry.failures, percent(data.failures ? sum / data.failures : 0)]);
  }
  const details = body('details-table');
  for (const entry of data.byDetails) addRow(details, [entry.step, entry.result, entry.details, entry.failures]);
  draw('pareto-chart', {
    type: 'bar',
    data: {
      labels: data.bySteps.map((e) => e.step),
      datasets: [
        {label: 'failures', data: data.bySteps.map((e) => e.failures), backgroundColor: '#d9534f', yAxisID: 'y'},
        {label: 'cumulative %', type: 'line', data: cumulative, borderColor: '#333', yAxisID: 'percent'},
      ],
    },
    options: {scales: {y: {beginAtZero: true}, percent: {position: 'right', min: 0, max: 100}}},
  });
}

async function showThroughput(span) {
  const data = await getJson('/api/throughput', span);
  const tbody = body('throughput-table');
  for (const s of data.stations) {
    addRow(tbody, [stationText(s.station), s.devices, s.runs, s.devicesPerHour.toFixed(1),
      s.medianRunSeconds === null ? '-' : s.medianRunSeconds.toFixed(0)]);
  }
  draw('throughput-chart', {
    type: 'bar',
    data: {
      labels: data.stations.map((s) => stationText(s.station)),
      datasets: [
        {label: 'devices per hour', data: data.stations.map((s) => s.devicesPerHour), backgroundColor: '#5cb85c', yAxisID: 'y'},
        {label: 'median run time (s)', data: data.stations.map((s) => s.medianRunSeconds), backgroundColor: '#f0ad4e', yAxisID: 'seconds'},
      ],
    },
    options: {scales: {y: {beginAtZero: true}, seconds: {position: 'right', beginAtZero: true}}},
  });
}

async function showDrift(span) {
  const select = document.getElementById('constant');
  if (!select.options.length) {
    const list = await getJson('/api/drift');
    for (const c of list.constants) select.appendChild(el('option', c.name));
  }
  const data = await getJson('/api/drift', Object.assign({name: select.value}, span));
  const values = data.points.map((p) => p.value);
  const datasets = [{label: data.name, data: values, borderColor: '#4a90d9', backgroundColor: '#4a90d9', showLine: false}];
  if (data.limits) {
    const flat = (v) => data.points.map(() => v);
    datasets.push({label: 'low limit', data: flat(data.limits.low), borderColor: '#d9534f', pointRadius: 0});
    datasets.push({label: 'high limit', data: flat(data.limits.high), borderColor: '#d9534f', pointRadius: 0});
    datasets.push({label: 'nominal', data: flat(data.limits.nominal), borderColor: '#999', borderDash: [4, 4], pointRadius: 0});
  }
  draw('drift-chart', {
    type: 'line',
    data: {labels: data.points.map((p) => String(p.device)), datasets},
  });
  const out = data.limits ? values.filter((v) => v < data.limits.low || v > data.limits.high).length : 0;
  document.getElementById('drift-summary').textContent =
    data.points.length + ' calibrations in time order' + (data.truncated ? ' (the newest only)' : '') +
    (data.limits ? ', ' + out + ' outside the limits ' + data.limits.low.toPrecision(6) + ' .. ' +
      data.limits.high.toPrecision(6) : '');
}

// Rows as the station printed them: step, result, details. A ';' in details
// reaches the server as a row break, so a piece without ' : ' belongs to the
// row before it.
function stepRows(texts) {
  const rows = [];
  for (const text of texts) {
    const parts = text.split(' : ');
    if (parts.length < 2 && rows.length) {
      rows[rows.length - 1][2] += ';' + text;
    } else {
      rows.push([parts[0], parts.length > 1 ? parts[1] : '', parts.length > 2 ? parts.slice(2).join(' : ') : '']);
    }
  }
  return rows;
}

// The device call answers the newest records only, and the rows and points
// of the newest of them: say what was left out.
function shownOf(listed, all, what) {
  return listed < all ? ' (the first ' + listed + ' of ' + all + ' ' + what + ')' : '';
}

function addLeftOut(parent, count, what) {
  if (count > 0) parent.appendChild(el('p', count + ' older ' + what + ' not shown', 'left-out'));
}

async function showDevice(query) {
  const data = await getJson('/api/device', query);
  const section = document.getElementById('device-section');
  section.hidden = false;
  document.getElementById('device-title').textContent = 'Device ' + data.device + ' (' + data.serialHex + ')';
  const allocations = body('allocations-table');
  for (const a of data.allocations) addRow(allocations, [a.kind, a.value, stationText(a.station), a.utc]);
  const allocationsLeftOut = clear(document.getElementById('allocations-left-out'));
  addLeftOut(allocationsLeftOut, data.allocationsLeftOut, 'allocations');
  const runs = clear(document.getElementById('device-runs'));
  for (const run of data.runs) {
    const title = run.utc + ' ' + run.kind + ' at station ' + stationText(run.station) + ': ';
    if (run.rows.length === 0 && run.rowCount > 0) {
      runs.appendChild(el('p', title + run.rowCount + (run.rowCount === 1 ? ' row, ' : ' rows, ') +
        (run.passed ? 'passed' : 'not passed') +
        ' (rows are shown for the newest runs)', run.passed ? '' : 'fail'));
      continue;
    }
    const box = el('details');
    box.open = true;
    const rows = stepRows(run.rows);
    const failed = rows.filter((r) => r[1] !== 'Passed').length;
    box.appendChild(el('summary', title + rows.length + ' steps, ' + failed + ' not passed' +
      shownOf(run.rows.length, run.rowCount, 'rows')));
    const table = el('table');
    const tbody = el('tbody');
    for (const [step, result, details] of rows) {
      addRow(tbody, [step, result, details]).className = result === 'Passed' ? '' : 'fail';
    }
    table.appendChild(tbody);
    box.appendChild(table);
    runs.appendChild(box);
  }
  addLeftOut(runs, data.runsLeftOut, 'runs');
  const calibrations = clear(document.getElementById('device-calibrations'));
  for (const cal of data.calibrations) {
    const box = el('details');
    box.appendChild(el('summary', cal.utc + ' at station ' + stationText(cal.station) + ': ' + cal.pointCount + ' points' +
      (cal.points.length === 0 && cal.pointCount > 0 ? ' (points are shown for the newest calibrations)'
        : shownOf(cal.points.length, cal.pointCount, 'points'))));
    const table = el('table');
    const tbody = el('tbody');
    for (const p of cal.points) {
      const value = Number(p.text);
      const out = p.low !== null && !(value >= p.low && value <= p.high);
      addRow(tbody, [p.name, p.text, p.low === null ? '' : p.low.toPrecision(6) + ' .. ' + p.high.toPrecision(6)]).className = out ? 'out' : '';
    }
    table.appendChild(tbody);
    box.appendChild(table);
    calibrations.appendChild(box);
  }
  addLeftOut(calibrations, data.calibrationsLeftOut, 'calibrations');
}

function deviceQuery(text) {
  const t = text.trim();
  return /^(0x)?[0-9a-f]{12}$/i.test(t) && !/^[0-9]+$/.test(t) || /[:-]/.test(t) ? {mac: t} : {serial: t};
}

async function load() {
  document.body.dataset.ready = '0';
  document.getElementById('error').hidden = true;
  try {
    const span = spanParams();
    await Promise.all([showYield(span), showPareto(span), showThroughput(span), showDrift(span)]);
    const params = new URLSearchParams(location.search);
    if (params.get('serial')) await showDevice({serial: params.get('serial')});
    else if (params.get('mac')) await showDevice({mac: params.get('mac')});
    document.body.dataset.ready = '1';
  } catch (e) {
    showError(e);
  }
}

function showError(e) {
  const error = document.getElementById('error');
  error.textContent = e.message;
  error.hidden = false;
  document.body.dataset.ready = 'error';
}

function start() {
  const params = new URLSearchParams(location.search);
  for (const name of ['from', 'to', 'station']) {
    if (params.get(name)) document.getElementById(name).value = params.get(name);
  }
  // Changing the span or searching reloads the page with the new address,
  // so that it can be bookmarked and sent.
  document.getElementById('span').addEventListener('submit', (event) => {
    event.preventDefault();
    const next = new URLSearchParams(location.search);
    for (const [name, value] of Object.entries(spanParams())) value ? next.set(name, value) : next.delete(name);
    location.search = next.toString();
  });
  document.getElementById('search').addEventListener('submit', (event) => {
    event.preventDefault();
    const next = new URLSearchParams(location.search);
    next.delete('serial');
    next.delete('mac');
    for (const [name, value] of Object.entries(deviceQuery(document.getElementById('device').value))) next.set(name, value);
    location.search = next.toString();
  });
  document.getElementById('constant').addEventListener('change', () => showDrift(spanParams()).catch(showError));
  load();
}

start();
