#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that Python imports the
# installed package and that a C++ project finds the core with find_package.
set -euo pipefail
build=$1 python=$2 pydir=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$prefix"
PYTHONPATH="$prefix/$pydir" LD_PRELOAD="${ZELVORA_PRELOAD:-}" "$python" -c "
import zelvora, zelvora.iban
assert zelvora.__version__ == '4.4.1'
assert zelvora.iban.check_iban('DE89370400440532013000')
"
# The extension exports its init function and nothing else.
exported=$(nm -D --defined-only "$prefix/$pydir"/zelvora*.so | awk '{print $3}')
[ "$exported" = "PyInit_zelvora" ] || { echo "exported: $exported"; exit 1; }
mkdir consumer
cat > consumer/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(zelvora REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer zelvora::all)
CMAKE
cat > consumer/main.cpp <<'CPP'
#include <zelvora/iban/iban.hpp>
int main() { return zelvora::iban::check_iban("DE89370400440532013000") ? 0 : 1; }
CPP
cmake -S consumer -B consumer/build -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build consumer/build >/dev/null
consumer/build/consumer
echo "installed package and C++ core work"
