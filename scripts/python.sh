#!/usr/bin/env bash
# Builds the Python package (python/) into a wheel and an sdist offline, installs the wheel
# into a virtual environment, and runs its tests (tests/python/) there against the release
# build's libibs and ibs, then the Python example; all into build/python/. Debian's python3
# always: another python3 earlier on PATH may not see Debian's modules, and no package index
# is needed or asked.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${build_packages[@]}" python3 python3-build python3-setuptools python3-wheel python3-venv python3-pip python3-pytest
python=/usr/bin/python3

library=$PWD/build/release/library/libibs.so.1
program=$PWD/build/release/ibs
if [ ! -e "$library" ] || [ ! -x "$program" ]; then
    build_preset release
fi

top=$PWD
out=build/python
rm -rf "$out"
mkdir -p "$out"
# The build writes its egg-info and build/ beside the sources: a copy keeps them out of the
# tree.
cp -r python "$out/source"
find "$out/source" -name __pycache__ -prune -exec rm -rf {} +
"$python" -m build --no-isolation --outdir "$out/dist" "$out/source"
version=$(sed -n 's/^version = "\(.*\)"$/\1/p' python/pyproject.toml)
wheel=$out/dist/ibs-$version-py3-none-any.whl
sdist=$out/dist/ibs-$version.tar.gz
# Each holds the whole package, its mark of type hints included.
"$python" - "$wheel" "$sdist" "ibs-$version" <<'END'
import sys, tarfile, zipfile
wanted = {"ibs/__init__.py", "ibs/_errors.py", "ibs/_library.py", "ibs/py.typed"}
in_wheel = set(zipfile.ZipFile(sys.argv[1]).namelist())
in_sdist = {name.removeprefix(sys.argv[3] + "/") for name in tarfile.open(sys.argv[2]).getnames()}
for archive, names in ((sys.argv[1], in_wheel), (sys.argv[2], in_sdist)):
    if not wanted <= names:
        sys.exit(f"{archive} lacks {sorted(wanted - names)}")
END

"$python" -m venv --system-site-packages "$out/venv"
"$out/venv/bin/python" -m pip install --quiet --no-index --disable-pip-version-check "$wheel"
# The package under test is the one installed, not the sources.
installed=$(cd "$out" && venv/bin/python -c 'import ibs; print(ibs.__file__)')
case "$installed" in
"$PWD/$out/venv/"*) ;;
*)
    echo "The virtual environment imports ibs from $installed" >&2
    exit 1
    ;;
esac

export IBS_LIBRARY=$library IBS_PROGRAM=$program PYTHONDONTWRITEBYTECODE=1
"$out/venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir tests/python tests/python </dev/null

# The example, as a user runs it with the package installed; ibs reads what it wrote.
example=$out/example
mkdir -p "$example"
printf 'The quick brown fox jumps over the lazy dog' >"$example/fox.txt"
said=$(cd "$example" && ../venv/bin/python "$top/examples/sign_and_verify.py" fox.txt)
[ "$said" = 'fox.txt: Good signature from alice@example.org 2027' ] || {
    echo "examples/sign_and_verify.py said ${said@Q}" >&2
    exit 1
}
(cd "$example" && "$program" verify --authority authority.pub --id 'alice@example.org 2027' fox.txt) >/dev/null
echo "Built $wheel and $sdist, and tested the package installed in $out/venv"
