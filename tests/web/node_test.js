// The page's WebAssembly module under node: the known answers verified through the streamed
// digest, with the library's verdicts and reasons, and manifests read by ibs's reader.
//   node node_test.js MODULE_JS VECTORS_DIR
'use strict';

const fs = require('fs');
const path = require('path');

const [moduleFile, vectors] = process.argv.slice(2);
const IbsModule = require(path.resolve(moduleFile));
const encoder = new TextEncoder();
const read = (name) => new Uint8Array(fs.readFileSync(path.join(vectors, name)));

function copyIn(m, bytes) {
    const at = m._malloc(Math.max(bytes.length, 1));
    m.HEAPU8.set(bytes, at);
    return at;
}

// The SHA-512 of bytes, fed to the module in pieces of chunk bytes, as the page feeds a file.
function digest(m, bytes, chunk) {
    const context = m._web_digest_begin();
    const buffer = m._malloc(Math.max(chunk, 1));
    const out = m._malloc(64);
    for (let offset = 0; offset < bytes.length; offset += chunk) {
        const piece = bytes.subarray(offset, offset + chunk);
        m.HEAPU8.set(piece, buffer);
        if (!m._web_digest_update(context, buffer, piece.length))
            throw new Error('digest update failed');
    }
    if (!m._web_digest_end(context, out))
        throw new Error('digest end failed');
    const result = m.HEAPU8.slice(out, out + 64);
    m._free(buffer);
    m._free(out);
    return result;
}

function verify(m, publicKey, id, ns, messageDigest, signature) {
    const idBytes = encoder.encode(id);
    const nsBytes = encoder.encode(ns);
    const held = [copyIn(m, publicKey), copyIn(m, idBytes), copyIn(m, nsBytes),
                  copyIn(m, messageDigest), copyIn(m, signature), m._malloc(256)];
    const status = m._web_verify(held[0], publicKey.length, held[1], idBytes.length, held[2],
                                 nsBytes.length, held[3], 0, 0, held[4], signature.length,
                                 held[5]);
    const reason = status === 0 ? '' : m.UTF8ToString(held[5]);
    held.forEach((at) => m._free(at));
    return {status, reason};
}

function readManifest(m, text) {
    const bytes = encoder.encode(text);
    const at = copyIn(m, bytes);
    const error = m._malloc(256);
    const manifest = m._web_manifest_read(at, bytes.length, error);
    const result = {ok: manifest !== 0, reason: manifest ? '' : m.UTF8ToString(error), paths: []};
    if (manifest) {
        for (let k = 0; k < m._web_manifest_count(manifest); ++k)
            result.paths.push(m.UTF8ToString(m._web_manifest_path(manifest, k)));
        m._web_manifest_free(manifest);
    }
    m._free(at);
    m._free(error);
    return result;
}

IbsModule().then((m) => {
    const failures = [];
    const check = (name, got, wanted) => {
        if (JSON.stringify(got) !== JSON.stringify(wanted))
            failures.push(`${name}: got ${JSON.stringify(got)}, wanted ${JSON.stringify(wanted)}`);
    };
    const pub = read('authority.pub');
    const fox = read('fox.txt');
    const sig = read('fox.txt.sig');
    const id = 'Zoë 张伟 2027';
    // Chunks smaller than the file, one byte, and the whole: one digest.
    const whole = digest(m, fox, fox.length);
    check('digest in 1-byte pieces', Array.from(digest(m, fox, 1)), Array.from(whole));
    check('digest in 7-byte pieces', Array.from(digest(m, fox, 7)), Array.from(whole));

    const rows = [
        ['good', pub, id, 'file', fox, sig, 0],
        ['empty file', pub, id, 'file', read('empty'), read('empty.sig'), 0],
        ['changed file', pub, id, 'file', encoder.encode('The quick brown fox'), sig, 1],
        ['wrong identity', pub, 'mallory 2027', 'file', fox, sig, 1],
        ['wrong namespace', pub, id, 'release', fox, sig, 1],
        ['malformed signature', pub, id, 'file', fox, sig.subarray(0, 40), 2],
        ['not a public key', fox, id, 'file', fox, sig, 2],
    ];
    for (const [name, key, who, ns, message, signature, wanted] of rows) {
        const result = verify(m, key, who, ns, digest(m, message, 4096), signature);
        check(name, result.status, wanted);
        if (wanted !== 0 && result.reason === '')
            failures.push(`${name}: no reason`);
    }

    const line = (name) => `SHA512 (${name}) = ${'ab'.repeat(64)}\n`;
    check('manifest', readManifest(m, line('a') + line('b/c')).paths, ['a', 'b/c']);
    check('empty manifest', readManifest(m, '').ok, true);
    const unsorted = readManifest(m, line('b') + line('a'));
    check('unsorted manifest refused', unsorted.ok, false);
    check('unsorted manifest names its line', unsorted.reason.startsWith('line 2: '), true);
    check('CR LF refused', readManifest(m, line('a').replace('\n', '\r\n')).ok, false);
    check('dot-dot path refused', readManifest(m, line('../a')).ok, false);

    if (failures.length > 0) {
        failures.forEach((failure) => console.error(failure));
        process.exit(1);
    }
    console.log('node: the module verified every row as the library does');
});
