#!/usr/bin/env bash
# Fails, naming the files, when clang-format (the repository's .clang-format) would change any
# C++ file of the repository.
set -euo pipefail
cd "$(dirname "$0")/.."

unformatted=()
while IFS= read -r -d '' file; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files -z '*.cpp' '*.h')
if ((${#unformatted[@]})); then
  echo "clang-format would change: ${unformatted[*]}"
  echo "format them with: clang-format -i ${unformatted[*]}"
  exit 1
fi
echo "clang-format: every C++ file is formatted"
