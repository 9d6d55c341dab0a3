#!/usr/bin/env python3
"""The page in Debian's headless Chromium, driven over its DevTools protocol through
--remote-debugging-pipe: a table of cases sets the files through the page's file inputs,
reads each verdict from the page and compares it with the native ibs verify of the same files.
Keeps screenshots of a good and a bad verdict, and reports the page's speed against ibs's."""

import argparse
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

IDENTITY = "alice@example.org 2027"  # a user key extracted here, with the test authority
KNOWN_IDENTITY = "Zoë 张伟 2027"  # the identity of tests/vectors/user.key, and of fox.txt.sig
MIB = 1024 * 1024


class Browser:
    """One Chromium, one page; messages are JSON, each ended by a NUL byte."""

    def __init__(self, profile):
        commands_read, self.commands = os.pipe()
        self.replies, replies_write = os.pipe()
        flags = ["--headless", "--remote-debugging-pipe", "--no-first-run",
                 "--no-default-browser-check", "--disable-gpu", "--disable-extensions",
                 "--disable-background-networking", "--user-data-dir=" + profile]
        # Chromium refuses to start as root with its sandbox on; CI runs as root, in a
        # container that is itself the sandbox.
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        def fds():  # the pipe's ends where Chromium looks for them: 3 in, 4 out
            moved = [os.dup(commands_read), os.dup(replies_write)]  # out of 3 and 4's way
            os.dup2(moved[0], 3)
            os.dup2(moved[1], 4)

        self.process = subprocess.Popen(
            [shutil.which("chromium-headless-shell") or "chromium", *flags, "about:blank"],
            preexec_fn=fds, pass_fds=(3, 4), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands_read)
        os.close(replies_write)
        self.next_id = 0
        self.pending = b""
        self.events = []
        self.session = None
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "DOM"):
            self.call(domain + ".enable")

    def message(self):
        while b"\0" not in self.pending:
            chunk = os.read(self.replies, 1 << 16)
            if not chunk:
                raise RuntimeError("Chromium closed its pipe")
            self.pending += chunk
        text, self.pending = self.pending.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, **params):
        self.next_id += 1
        request = {"id": self.next_id, "method": method, "params": params}
        if self.session and not method.startswith("Target."):
            request["sessionId"] = self.session
        os.write(self.commands, json.dumps(request).encode() + b"\0")
        while True:
            reply = self.message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]
            self.events.append(reply)

    def wait_for(self, method):
        while True:
            for k, event in enumerate(self.events):
                if event.get("method") == method:
                    return self.events.pop(k)
            self.events.append(self.message())

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def console_errors(self):
        """Every error that the page printed or threw, seen so far."""
        errors = []
        for event in self.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                errors.append(params["exceptionDetails"].get("text", "an exception"))
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error",
                                                                                   "warning"):
                errors.append(" ".join(str(a.get("value")) for a in params.get("args", [])))
            elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                errors.append(params["entry"].get("text", ""))
        return errors

    def set_files(self, selector, paths):
        root = self.call("DOM.getDocument")["root"]["nodeId"]
        node = self.call("DOM.querySelector", nodeId=root, selector=selector)["nodeId"]
        self.call("DOM.setFileInputFiles", nodeId=node, files=[str(p) for p in paths])

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png",
                         captureBeyondViewport=True)["data"]
        Path(path).write_bytes(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.replies)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_server(page):
    """python3 -m http.server on loopback, on a free port, until the test ends."""
    port = free_port()
    server = subprocess.Popen(
        [sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "--directory", str(page),
         str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return server, port
        except OSError:
            time.sleep(0.05)
    server.kill()
    raise RuntimeError("the page's server did not start")


def run_ibs(ibs, cwd, args):
    """ibs verify's exit status and every line it printed, without its "ibs: " prefix."""
    done = subprocess.run([ibs, "verify", *args], cwd=cwd, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    lines = [line.removeprefix("ibs: ") for line in (done.stdout + done.stderr).splitlines()]
    return done.returncode, lines


def exit_of(status):
    """The exit status that ibs gives for a page's status: 0 good, 1 bad, 2 anything else."""
    return min(int(status), 2)


FIELDS = """(fields) => {
    for (const [id, value] of Object.entries(fields)) {
        const input = document.getElementById(id);
        input.value = value;
        input.dispatchEvent(new Event('input'));
    }
}"""

# Clicks a button and resolves with the verdict once the page has written it.
VERDICT = """(button, box, list) => new Promise((resolve) => {
    const verdict = document.getElementById(box);
    delete verdict.dataset.status;
    const started = performance.now();
    const seen = new MutationObserver(() => {
        if (verdict.dataset.status === undefined)
            return;
        seen.disconnect();
        const lines = list ? [...document.getElementById(list).children].map((li) => li.textContent)
                           : [];
        resolve({status: verdict.dataset.status,
                 line: verdict.querySelector('.line').textContent,
                 text: verdict.textContent, lines, ms: performance.now() - started});
    });
    seen.observe(verdict, {attributes: true});
    document.getElementById(button).click();
})"""


def page_verdict(browser, fields, files, button, box, listing=None):
    browser.evaluate(f"({FIELDS})({json.dumps(fields)})")
    for selector, paths in files.items():
        browser.set_files(selector, paths)
    return browser.evaluate(f"({VERDICT})({json.dumps(button)}, {json.dumps(box)}, "
                            f"{json.dumps(listing)})")


def load(browser, url):
    """Opens url and waits for the module: the milliseconds from the navigation's start until
    the page said it was ready."""
    browser.events = [e for e in browser.events if e.get("method") != "Page.loadEventFired"]
    browser.call("Page.navigate", url=url)
    browser.wait_for("Page.loadEventFired")
    return browser.evaluate("""new Promise((resolve) => {
        const poll = () => document.body.dataset.ready ? resolve(Number(document.body.dataset.ready))
                                                       : setTimeout(poll, 10);
        poll();
    })""")


def sign(ibs, key, cwd, *args):
    subprocess.run([ibs, "sign", "--key", str(key), "--quiet", *args], cwd=cwd, check=True,
                   stdin=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    for name in ("page", "ibs", "vectors", "other-authority", "not-a-key", "out"):
        parser.add_argument("--" + name, required=True, type=Path)
    options = parser.parse_args()
    vectors = options.vectors.resolve()
    ibs = str(options.ibs.resolve())
    work = Path(tempfile.mkdtemp(prefix="ibs-web-"))
    failures = []
    server = browser = None
    try:
        # The files of the cases, signed by the native ibs with a key of the test authority.
        key = work / "alice.key"
        subprocess.run([ibs, "extract", "--authority", str(vectors / "authority.key"), "--id",
                        IDENTITY, "--no-passphrase", "--out", str(key)], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        pub = work / "authority.pub"
        shutil.copy(vectors / "authority.pub", pub)
        shutil.copy(options.other_authority.resolve(), work / "other.pub")
        shutil.copy(options.not_a_key.resolve(), work / "rsa.pub")
        for name in ("fox.txt", "fox.txt.sig"):  # the known answer, and a .pub that is text
            shutil.copy(vectors / name, work / name)
        (work / "notes.txt").write_text("Release notes: the verifier runs in the page.\n")
        sign(ibs, key, work, "notes.txt")
        (work / "changed.txt").write_text("Release notes: the verifier runs in the pages.\n")
        shutil.copy(work / "notes.txt.sig", work / "changed.txt.sig")
        (work / "cut.sig").write_bytes((work / "notes.txt.sig").read_bytes()[:60])
        # Large files, sparse: a repeated byte costs no disk and no time to write.
        for name, size in (("big.bin", 200 * MIB), ("fifty.bin", 50 * MIB)):
            with open(work / name, "wb") as big:
                big.truncate(size)
            sign(ibs, key, work, name)
        pin = "0123456789abcdef" * 4
        # A release, and one changed after signing: a changed, a missing and an unlisted file.
        for name in ("release", "tampered"):
            folder = work / name
            (folder / "docs").mkdir(parents=True)
            (folder / "a.txt").write_text("first\n")
            (folder / "docs" / "b.txt").write_text("second\n")
            (folder / "c.bin").write_bytes(bytes(range(256)) * 64)
            sign(ibs, key, work, "--manifest", f"{name}/MANIFEST")
        (work / "tampered" / "a.txt").write_text("first, changed\n")
        (work / "tampered" / "docs" / "b.txt").unlink()
        (work / "tampered" / "d.txt").write_text("not signed\n")

        single = [
            # name, .pub, A pinned, identity, namespace, file, .sig
            ("good", "authority.pub", "", IDENTITY, "", "notes.txt", "notes.txt.sig"),
            ("known answer, UTF-8 identity", "authority.pub", "", KNOWN_IDENTITY, "", "fox.txt",
             "fox.txt.sig"),
            ("good, namespace typed", "authority.pub", "", IDENTITY, "file", "notes.txt",
             "notes.txt.sig"),
            ("changed file", "authority.pub", "", IDENTITY, "", "changed.txt", "changed.txt.sig"),
            ("wrong identity", "authority.pub", "", "mallory 2027", "", "notes.txt",
             "notes.txt.sig"),
            ("wrong namespace", "authority.pub", "", IDENTITY, "release", "notes.txt",
             "notes.txt.sig"),
            ("another authority", "other.pub", "", IDENTITY, "", "notes.txt", "notes.txt.sig"),
            ("pinned A that differs", "authority.pub", pin, IDENTITY, "", "notes.txt",
             "notes.txt.sig"),
            ("malformed .sig", "authority.pub", "", IDENTITY, "", "notes.txt", "cut.sig"),
            (".pub that is a text", "fox.txt", "", IDENTITY, "", "notes.txt", "notes.txt.sig"),
            (".pub that is another RSA key", "rsa.pub", "", IDENTITY, "", "notes.txt",
             "notes.txt.sig"),
            ("200 MiB file", "authority.pub", "", IDENTITY, "", "big.bin", "big.bin.sig"),
        ]
        server, port = start_server(options.page.resolve())
        browser = Browser(str(work / "profile"))
        browser.call("Emulation.setDeviceMetricsOverride", width=800, height=900,
                     deviceScaleFactor=1, mobile=False)
        url = f"http://127.0.0.1:{port}/index.html"
        ready = load(browser, url)
        print(f"browser: the page was ready {ready:.0f} ms after its navigation began "
              f"(wanted: at most 1000 ms)")

        for name, key_file, a, who, ns, file, sig in single:
            fields = {"fingerprint": a, "identity": who, "namespace": ns}
            got = page_verdict(browser, fields, {"#pub": [work / key_file], "#file": [work / file],
                                                 "#signature": [work / sig]},
                               "verify-file", "file-verdict")
            args = ["--authority", key_file, "--id", who, "--signature", sig]
            args += ["--fingerprint", a] if a else []
            args += ["--namespace", ns] if ns else []
            code, lines = run_ibs(ibs, work, args + [file])
            # The page's line is what ibs printed, as far as it goes (ibs names its option).
            if exit_of(got["status"]) != code or not any(l.startswith(got["line"]) for l in lines):
                failures.append(f"{name}: the page said {got['status']} {got['line']!r}; ibs "
                                f"said {code} {lines}")
            else:
                print(f"browser: {name}: {got['line']}")
            if name in ("good", "wrong identity"):
                browser.screenshot(options.out / ("verdict-good.png" if name == "good"
                                                  else "verdict-bad.png"))

        # The link's values are shown as such beside the verdict.
        load(browser, url + "?identity=" + "mallory%202027" + "&a=" + pin)
        got = page_verdict(browser, {}, {"#pub": [pub], "#file": [work / "notes.txt"],
                                         "#signature": [work / "notes.txt.sig"]},
                           "verify-file", "file-verdict")
        if "came from the link" not in got["text"] or "mallory 2027" not in got["text"]:
            failures.append(f"values from the link: not shown as such: {got['text']!r}")

        # Releases: every line as ibs verify --manifest prints it, in its order.
        load(browser, url)
        for name, who in (("release", IDENTITY), ("tampered", IDENTITY),
                          ("release", "mallory 2027")):
            got = page_verdict(browser, {"fingerprint": "", "identity": who, "namespace": ""},
                               {"#pub": [pub], "#folder": [work / name]},
                               "verify-release", "release-verdict", "release-files")
            code, lines = run_ibs(ibs, work, ["--authority", "authority.pub", "--id", who,
                                              "--manifest", f"{name}/MANIFEST"])
            # A file's line, on standard output when good and on standard error when not:
            # their order between the two is lost, so both are compared sorted.
            listed = [line for line in lines if ": " in line and not line[0].isdigit()
                      and not line.startswith("release signed by")]
            summary = [line for line in lines if line[0].isdigit()]
            page_lines = got["lines"] if got["lines"] else [got["line"]]
            wanted = [line.removeprefix(f"{name}/") for line in listed]
            if (exit_of(got["status"]) != code or sorted(page_lines) != sorted(wanted)
                    or not all(line in got["line"] for line in summary)
                    or (code == 0) != (f"release signed by {who}" in lines)):
                failures.append(f"release {name} for {who}: the page said {got['status']} "
                                f"{page_lines}; ibs said {code} {lines}")
            else:
                print(f"browser: release {name} for {who}: {got['line']}")
            if name == "tampered":
                browser.screenshot(options.out / "release-bad.png")

        # Speed: a 50 MiB file in the page and in ibs, side by side.
        fields = {"fingerprint": "", "identity": IDENTITY, "namespace": ""}
        files = {"#pub": [pub], "#file": [work / "fifty.bin"],
                 "#signature": [work / "fifty.bin.sig"]}
        page_times, native_times = [], []
        for _ in range(3):
            started = time.perf_counter()
            got = page_verdict(browser, fields, files, "verify-file", "file-verdict")
            page_times.append(time.perf_counter() - started)
            if got["status"] != "0":
                failures.append(f"50 MiB file: {got['line']}")
            started = time.perf_counter()
            run_ibs(ibs, work, ["--authority", "authority.pub", "--id", IDENTITY, "fifty.bin"])
            native_times.append(time.perf_counter() - started)
        page_best, native_best = min(page_times), min(native_times)
        print(f"browser: a 50 MiB file took {page_best * 1000:.0f} ms in the page and "
              f"{native_best * 1000:.0f} ms in ibs verify: {page_best / native_best:.2f} times "
              f"(wanted: at most 2.5)")

        # 320 pixels wide: nothing wider than the screen.
        browser.call("Emulation.setDeviceMetricsOverride", width=320, height=800,
                     deviceScaleFactor=1, mobile=True)
        wide = browser.evaluate("document.documentElement.scrollWidth")
        if wide > 320:
            failures.append(f"at 320 px wide the page is {wide} px wide")
        browser.screenshot(options.out / "narrow.png")

        failures += [f"the console: {error}" for error in browser.console_errors()]
    finally:
        if browser:
            browser.close()
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(f"browser: FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
