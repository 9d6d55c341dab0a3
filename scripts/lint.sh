#!/usr/bin/env bash
# The static checks: the tree is formatted by the committed .clang-format, and clang-tidy
# (the committed .clang-tidy) and cppcheck find nothing. Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${build_packages[@]}" libgtest-dev valgrind clang-format clang-tidy cppcheck

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror "${sources[@]}"

# clang-tidy checks every source with its flags from the tidy preset's compile database, each
# once however many targets compile it, and with no compiler beside it: the other builds
# compile the same code. Its findings are errors.
cmake --preset tidy
run-clang-tidy -p build/tidy -j "$(nproc)" -quiet >build/tidy/clang-tidy.log 2>&1 || {
    cat build/tidy/clang-tidy.log >&2
    echo "clang-tidy found the above" >&2
    exit 1
}

# A raw loop that collects pointers reads better here than std::transform.
cppcheck --project=build/tidy/compile_commands.json --library=googletest,posix,gnu,openssl --std=c++17 \
    --enable=warning,style,performance,portability --inline-suppr \
    --suppress=missingIncludeSystem --suppress=useStlAlgorithm \
    --error-exitcode=1 --quiet
echo "clang-format, clang-tidy and cppcheck found nothing"
