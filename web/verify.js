// The page's verifier: the files chosen are read here, in the browser, and handed to the
// WebAssembly module (libibs and ibs's manifest reader), which gives every verdict and reason.
'use strict';

(function () {
    const CHUNK = 8 * 1024 * 1024; // bytes hashed at a time: memory stays flat
    const IBS_OK = 0;
    const IBS_BAD_SIGNATURE = 1;
    const DIGEST_BYTES = 64;
    const ERROR_BYTES = 256;
    const $ = (id) => document.getElementById(id);
    const encoder = new TextEncoder();

    // What the link gave (?a=...&identity=...&namespace=...), shown as such beside a verdict.
    const params = new URLSearchParams(location.search);
    const fromLink = {};
    for (const [name, field] of [['a', 'fingerprint'], ['identity', 'identity'],
                                 ['namespace', 'namespace']]) {
        if (params.has(name)) {
            fromLink[field] = params.get(name);
            $(field).value = params.get(name);
            $(field + '-from-link').hidden = false;
        }
    }
    for (const field of ['fingerprint', 'identity', 'namespace']) {
        $(field).addEventListener('input', () => {
            $(field + '-from-link').hidden = !(field in fromLink && $(field).value === fromLink[field]);
        });
    }

    // Bytes in the module's memory, freed by the caller with m._free.
    function copyIn(m, bytes) {
        const at = m._malloc(Math.max(bytes.length, 1));
        m.HEAPU8.set(bytes, at);
        return at;
    }

    // The hashing worker (digest.js), called as a function: each message is answered in
    // order, and the answer resolves its call.
    function startHashing() {
        const worker = new Worker('digest.js');
        const waiting = new Map();
        let seq = 0;
        worker.onmessage = (event) => {
            const resolve = waiting.get(event.data.seq);
            waiting.delete(event.data.seq);
            if (resolve) // not already answered as a failure of the worker
                resolve(event.data);
        };
        // A worker that fails answers every call still waiting, and every later one, with a
        // failure.
        let broken = false;
        worker.onerror = () => {
            broken = true;
            waiting.forEach((resolve) => resolve({ok: false}));
            waiting.clear();
        };
        return (message, transfer = []) => new Promise((resolve) => {
            if (broken)
                return resolve({ok: false});
            seq += 1;
            waiting.set(seq, resolve);
            worker.postMessage({...message, seq}, transfer);
        });
    }

    // The SHA-512 of a File, read in chunks as it streams from disk. The worker hashes each
    // chunk while the next one is read; at most two chunks wait for it, so memory stays flat.
    async function digestFile(hash, file, progress) {
        const failed = () => new Error('the crypto library failed');
        const begun = await hash({call: 'begin'});
        if (!begun.ok)
            throw failed();
        const context = begun.context;
        let ending = false;
        try {
            const hashing = [];
            const next = async () => {
                if (!(await hashing.shift()).ok)
                    throw failed();
            };
            for (let offset = 0; offset < file.size; offset += CHUNK) {
                const bytes = await file.slice(offset, offset + CHUNK).arrayBuffer();
                const done = offset + bytes.byteLength;
                hashing.push(hash({call: 'update', context, bytes}, [bytes]).then((answer) => {
                    progress(done);
                    return answer;
                }));
                if (hashing.length > 2)
                    await next();
            }
            while (hashing.length > 0)
                await next();
            ending = true; // the worker frees the context as the digest ends, or fails to
            const ended = await hash({call: 'end', context});
            if (!ended.ok)
                throw failed();
            return ended.digest;
        } finally {
            if (!ending)
                hash({call: 'free', context});
        }
    }

    // Verifies a signature file over a digest, or over message's bytes: {status, reason}.
    function verify(m, publicKey, id, ns, digest, message, signature) {
        const idBytes = encoder.encode(id);
        const nsBytes = encoder.encode(ns);
        const held = [copyIn(m, publicKey), copyIn(m, idBytes), copyIn(m, nsBytes),
                      digest ? copyIn(m, digest) : 0, message ? copyIn(m, message) : 0,
                      copyIn(m, signature), m._malloc(ERROR_BYTES)];
        try {
            const status = m._web_verify(held[0], publicKey.length, held[1], idBytes.length,
                                         held[2], nsBytes.length, held[3], held[4],
                                         message ? message.length : 0, held[5], signature.length,
                                         held[6]);
            return {status, reason: status === IBS_OK ? '' : m.UTF8ToString(held[6])};
        } finally {
            held.forEach((at) => at && m._free(at));
        }
    }

    // The key's fingerprint A, or the reason it is no public key: {status, reason, hex}.
    function fingerprintOf(m, publicKey) {
        const key = copyIn(m, publicKey);
        const hex = m._malloc(65);
        const error = m._malloc(ERROR_BYTES);
        try {
            const status = m._web_public_fingerprint(key, publicKey.length, hex, error);
            return status === IBS_OK ? {status, hex: m.UTF8ToString(hex)}
                                     : {status, reason: m.UTF8ToString(error)};
        } finally {
            [key, hex, error].forEach((at) => m._free(at));
        }
    }

    const bytesOf = async (file) => new Uint8Array(await file.arrayBuffer());

    // A verdict: its first line, good or bad, and notes under it.
    function show(box, good, status, line, notes) {
        box.replaceChildren();
        box.className = 'verdict ' + (good ? 'good' : 'bad');
        box.dataset.status = String(status);
        const first = document.createElement('p');
        first.className = 'line';
        first.textContent = line;
        box.append(first);
        for (const text of notes) {
            const note = document.createElement('p');
            note.className = 'note';
            note.textContent = text;
            box.append(note);
        }
        box.focus();
    }

    // What the fields hold that came from the link unchanged: said beside every verdict.
    function linkNotes() {
        const names = {fingerprint: 'the fingerprint A', identity: 'the identity',
                       namespace: 'the namespace'};
        return Object.keys(fromLink).filter((f) => $(f).value === fromLink[f])
            .map((f) => `${names[f]} “${fromLink[f]}” came from the link you followed, not from you.`);
    }

    // The authority's key, read and pinned as ibs verify --fingerprint pins it; a failure is
    // {line} naming the .pub file, as ibs names it.
    async function readAuthority(m) {
        const file = $('pub').files[0];
        if (!file)
            return {line: 'Choose the authority\'s public key (.pub) first.', status: 3};
        const bytes = await bytesOf(file);
        const read = fingerprintOf(m, bytes);
        if (read.status !== IBS_OK)
            return {line: `${file.name}: ${read.reason}`, status: read.status};
        const pin = $('fingerprint').value.trim().toLowerCase();
        if (pin !== '' && !/^[0-9a-f]{64}$/.test(pin))
            return {line: 'The fingerprint A must be 64 hexadecimal digits.', status: 3};
        if (pin !== '' && pin !== read.hex)
            return {line: `${file.name}: its fingerprint is ${read.hex}, not ${pin}`, status: 3};
        return {bytes, hex: read.hex};
    }

    function bar(progress, total) {
        progress.max = Math.max(total, 1);
        progress.value = 0;
        progress.hidden = total < CHUNK; // a short hash needs no bar
        return (done) => { progress.value = done; };
    }

    async function verifyFile(m, hash) {
        const box = $('file-verdict');
        const authority = await readAuthority(m);
        if (!authority.bytes)
            return show(box, false, authority.status, authority.line, linkNotes());
        const file = $('file').files[0];
        const sigFile = $('signature').files[0];
        if (!file || !sigFile)
            return show(box, false, 3, 'Choose the file and its .sig.', linkNotes());
        const id = $('identity').value;
        const ns = $('namespace').value || 'file';
        const signature = await bytesOf(sigFile);
        const progress = $('file-progress');
        const digest = await digestFile(hash, file, bar(progress, file.size));
        progress.hidden = true;
        const result = verify(m, authority.bytes, id, ns, digest, null, signature);
        const notes = [`Authority A = ${authority.hex}, namespace “${ns}”.`, ...linkNotes()];
        if (result.status === IBS_OK)
            show(box, true, 0, `${file.name}: Good signature from ${id}`, notes);
        else if (result.status === IBS_BAD_SIGNATURE)
            show(box, false, 1, `${sigFile.name}: bad signature: ${result.reason}`, notes);
        else
            show(box, false, result.status, `${sigFile.name}: ${result.reason}`, notes);
    }

    // A release, as ibs verify --manifest checks it: the manifest's signature first, then each
    // listed file, then whatever is there that the manifest does not list.
    async function verifyRelease(m, hash) {
        const box = $('release-verdict');
        const list = $('release-files');
        list.replaceChildren();
        const authority = await readAuthority(m);
        if (!authority.bytes)
            return show(box, false, authority.status, authority.line, linkNotes());
        // Paths relative to the folder chosen: webkitRelativePath begins with its name.
        const files = new Map();
        for (const file of $('folder').files)
            files.set(file.webkitRelativePath.split('/').slice(1).join('/'), file);
        if (!files.has('MANIFEST') || !files.has('MANIFEST.sig'))
            return show(box, false, 2, 'The folder has no MANIFEST and MANIFEST.sig beside it.',
                        linkNotes());
        const id = $('identity').value;
        const ns = $('namespace').value || 'release';
        const notes = [`Authority A = ${authority.hex}, namespace “${ns}”.`, ...linkNotes()];
        const text = await bytesOf(files.get('MANIFEST'));
        const result = verify(m, authority.bytes, id, ns, null, text,
                              await bytesOf(files.get('MANIFEST.sig')));
        if (result.status === IBS_BAD_SIGNATURE)
            return show(box, false, 1, `MANIFEST.sig: bad signature: ${result.reason}`, notes);
        if (result.status !== IBS_OK)
            return show(box, false, result.status, `MANIFEST.sig: ${result.reason}`, notes);

        const at = copyIn(m, text);
        const error = m._malloc(ERROR_BYTES);
        const manifest = m._web_manifest_read(at, text.length, error);
        const refusal = manifest ? '' : m.UTF8ToString(error);
        m._free(at);
        m._free(error);
        if (!manifest)
            return show(box, false, 2, `MANIFEST: not a manifest: ${refusal}`, notes);

        const counts = {good: 0, bad: 0, missing: 0, unlisted: 0};
        let worst = 0;
        const tell = (line, kind, exit) => {
            const item = document.createElement('li');
            item.className = kind === 'good' ? 'good' : 'bad';
            item.textContent = line;
            list.append(item);
            counts[kind] += 1;
            worst = Math.max(worst, exit);
        };
        const listed = new Set();
        try {
            const count = m._web_manifest_count(manifest);
            let total = 0;
            const paths = [];
            for (let k = 0; k < count; ++k) {
                paths.push(m.UTF8ToString(m._web_manifest_path(manifest, k)));
                total += files.get(paths[k])?.size ?? 0;
            }
            const progress = $('release-progress');
            const moved = bar(progress, total);
            let before = 0;
            const digest = m._malloc(DIGEST_BYTES);
            try {
                for (let k = 0; k < count; ++k) {
                    const path = paths[k];
                    listed.add(path);
                    const file = files.get(path);
                    if (!file) {
                        tell(`${path}: missing`, 'missing', 2);
                        continue;
                    }
                    const base = before;
                    m.HEAPU8.set(await digestFile(hash, file, (done) => moved(base + done)), digest);
                    before += file.size;
                    if (m._web_manifest_matches(manifest, k, digest))
                        tell(`${path}: OK`, 'good', 0);
                    else
                        tell(`${path}: bad: its SHA-512 is not the manifest's`, 'bad', 1);
                }
            } finally {
                m._free(digest);
                progress.hidden = true;
            }
        } finally {
            m._web_manifest_free(manifest);
        }
        for (const path of [...files.keys()].sort())
            if (path !== 'MANIFEST' && path !== 'MANIFEST.sig' && !listed.has(path))
                tell(`${path}: not in the manifest`, 'unlisted', 2);
        const summary = `${counts.good} good, ${counts.bad} bad, ${counts.missing} missing, ` +
            `0 unreadable, ${counts.unlisted} not in the manifest`;
        show(box, worst === 0, worst,
             worst === 0 ? `Release signed by ${id}: ${summary}` : `Release not as signed: ${summary}`,
             notes);
    }

    // Runs one verification at a time; a failure of the page itself is shown, not lost.
    function wire(m, hash, button, work, box) {
        button.disabled = false;
        button.addEventListener('click', async () => {
            button.disabled = true;
            try {
                await work(m, hash);
            } catch (failure) {
                show($(box), false, 6, `Could not verify: ${failure.message}`, []);
            } finally {
                button.disabled = false;
            }
        });
    }

    IbsModule().then((m) => {
        const hash = startHashing();
        wire(m, hash, $('verify-file'), verifyFile, 'file-verdict');
        wire(m, hash, $('verify-release'), verifyRelease, 'release-verdict');
        $('loading').textContent = 'The verifier is ready.';
        document.body.dataset.ready = String(performance.now());
    }, (failure) => {
        $('loading').textContent = `The verifier could not load: ${failure.message}`;
    });
}());
