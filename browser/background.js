// Vidmora's browser extension: tells the program, through its native messaging host, which
// addresses the pages of this browser ask for, with the answers they get. It only watches
// (no listener blocks or changes a request) and keeps nothing beyond the addresses of open tabs.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;

// The native host's name, as the program registers it for this extension.
const HOST_NAME = "org.vidmora.bridge";

// The kinds of request that can carry a video or its address; images, scripts and the like never do.
const TYPES = ["media", "xmlhttprequest", "other", "main_frame"];
const FILTER = { urls: ["http://*/*", "https://*/*"], types: TYPES };

// Headers that prove who the user is to a server that asked; they go to nobody else.
const NEVER_FORWARDED = new Set(["authorization", "proxy-authorization"]);

// Reconnection: the host ends when the browser closes the port or the host cannot start (the
// program is not installed or its registration is missing). Retries slow down to once a minute.
const FIRST_RETRY_MS = 1000;
const LAST_RETRY_MS = 60000;
// A port that lived this long counts as a working one, and the next failure starts over fast.
const HEALTHY_MS = 10000;

let port = null;
let retryMs = FIRST_RETRY_MS;
let retryTimer = null;
let healthyTimer = null;

function connect() {
  retryTimer = null;
  let opened;
  try {
    opened = api.runtime.connectNative(HOST_NAME);
  } catch (e) {
    scheduleReconnect();
    return;
  }
  port = opened;
  opened.onDisconnect.addListener(() => {
    // Reading lastError marks it handled; its text is the browser's and says nothing new.
    void api.runtime.lastError;
    if (port === opened) port = null;
    clearTimeout(healthyTimer);
    healthyTimer = null;
    scheduleReconnect();
  });
  // The host never answers; anything it sends is ignored.
  opened.onMessage.addListener(() => {});
  healthyTimer = setTimeout(() => {
    healthyTimer = null;
    retryMs = FIRST_RETRY_MS;
  }, HEALTHY_MS);
}

function scheduleReconnect() {
  if (retryTimer !== null) return;
  retryTimer = setTimeout(connect, retryMs);
  retryMs = Math.min(retryMs * 2, LAST_RETRY_MS);
}

function send(message) {
  if (port === null) return; // nothing is queued: a request seen while the host is away is gone
  try {
    port.postMessage(message);
  } catch (e) {
    // The port closed under us; onDisconnect takes care of reconnecting.
  }
}

// The address of the page in each tab, learnt from its top-level loads and address changes.
const tabPages = new Map();

function pageOf(details) {
  if (details.type === "main_frame") return details.url;
  return tabPages.get(details.tabId) ?? details.documentUrl ?? details.initiator ?? "";
}

function isPrivate(details) {
  // Chromium never shows a private window's requests to an extension that is "not_allowed"
  // there; Firefox marks them.
  return details.incognito === true;
}

function forwarded(details) {
  return details.method === "GET" && !isPrivate(details);
}

function headersOf(list) {
  const headers = [];
  for (const header of list ?? []) {
    if (NEVER_FORWARDED.has(header.name.toLowerCase())) continue;
    // Firefox may hand over binary values; only text values are meaningful to the program.
    if (typeof header.value !== "string") continue;
    headers.push({ name: header.name, value: header.value });
  }
  return headers;
}

function common(details, kind) {
  const message = {
    kind,
    requestId: String(details.requestId),
    url: details.url,
    method: details.method,
    tabUrl: pageOf(details),
    timeStamp: details.timeStamp,
  };
  if (details.ip) message.ip = details.ip;
  return message;
}

function onSendHeaders(details) {
  if (!forwarded(details)) return;
  if (details.type === "main_frame" && details.tabId >= 0) tabPages.set(details.tabId, details.url);
  const message = common(details, "request");
  message.headers = headersOf(details.requestHeaders);
  send(message);
}

function onBeforeRedirect(details) {
  if (!forwarded(details)) return;
  if (details.type === "main_frame" && details.tabId >= 0)
    tabPages.set(details.tabId, details.redirectUrl);
  const message = common(details, "redirect");
  message.redirectUrl = details.redirectUrl;
  message.statusCode = details.statusCode;
  message.statusLine = details.statusLine;
  message.headers = headersOf(details.responseHeaders);
  send(message);
}

function onResponseStarted(details) {
  if (!forwarded(details)) return;
  const message = common(details, "response");
  message.statusCode = details.statusCode;
  message.statusLine = details.statusLine;
  message.headers = headersOf(details.responseHeaders);
  send(message);
}

// Listeners are added at once, at the top level, so that a background that the browser wakes for
// a request finds them in place. Chromium hides Referer and Cookie unless "extraHeaders" is asked
// for, and says so by offering the option; Firefox has no such option and shows them anyway.
function listen(event, listener, options, optionsEnum) {
  const extra = api.webRequest[optionsEnum]?.EXTRA_HEADERS;
  event.addListener(listener, FILTER, extra ? options.concat([extra]) : options);
}

listen(api.webRequest.onSendHeaders, onSendHeaders, ["requestHeaders"], "OnSendHeadersOptions");
listen(api.webRequest.onBeforeRedirect, onBeforeRedirect, ["responseHeaders"],
       "OnBeforeRedirectOptions");
listen(api.webRequest.onResponseStarted, onResponseStarted, ["responseHeaders"],
       "OnResponseStartedOptions");

api.tabs.onUpdated.addListener((tabId, change) => {
  if (change.url) tabPages.set(tabId, change.url);
});
api.tabs.onRemoved.addListener((tabId) => tabPages.delete(tabId));

// A background started (or woken) while tabs are open learns their pages now.
api.tabs
  .query({})
  .then((tabs) => {
    for (const tab of tabs) {
      if (tab.url && !tab.incognito && !tabPages.has(tab.id)) tabPages.set(tab.id, tab.url);
    }
  })
  .catch(() => {});

connect();
