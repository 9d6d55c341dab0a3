// The page's hashing worker: its own instance of the module, which takes each chunk of a file
// as the page reads the next, so that reading (on the page's thread) and hashing (here)
// overlap. Every message is answered, in order, with its seq.
'use strict';

importScripts('ibs.js');

const DIGEST_BYTES = 64;
const loaded = IbsModule();

function answer(m, message) {
    switch (message.call) {
    case 'begin': {
        const context = m._web_digest_begin();
        return {ok: context !== 0, context};
    }
    case 'update': {
        const bytes = new Uint8Array(message.bytes);
        const at = m._malloc(Math.max(bytes.length, 1));
        if (!at)
            return {ok: false};
        m.HEAPU8.set(bytes, at);
        const ok = m._web_digest_update(message.context, at, bytes.length) === 1;
        m._free(at);
        return {ok};
    }
    case 'end': {
        const out = m._malloc(DIGEST_BYTES);
        const ok = out !== 0 && m._web_digest_end(message.context, out) === 1;
        const digest = ok ? m.HEAPU8.slice(out, out + DIGEST_BYTES) : null;
        if (!out)
            m._web_digest_free(message.context);
        m._free(out);
        return {ok, digest};
    }
    default:
        m._web_digest_free(message.context);
        return {ok: true};
    }
}

// A module that could not load answers every call with a failure.
self.onmessage = (event) => loaded.then(
    (m) => self.postMessage({seq: event.data.seq, ...answer(m, event.data)}),
    () => self.postMessage({seq: event.data.seq, ok: false}));
