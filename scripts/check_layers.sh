#!/usr/bin/env bash
# Checks that no file includes a header of a higher layer:
#   platform <- controller <- config, net, db <- install, catalogue
#     <- download, runtimes <- engine <- ui <- app
# Peers of one layer never include each other. The tools use only the
# platform layer and config (the JSON module), plus their own headers.
# Also that threads and locks stay in the platform layer and the window's code.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
    case $1 in
        platform) echo 0 ;;
        controller) echo 1 ;;
        config | net | db) echo 2 ;;
        install | catalogue) echo 3 ;;
        download | runtimes) echo 4 ;;
        engine) echo 5 ;;
        ui) echo 6 ;;
        app) echo 7 ;;
        *) echo -1 ;;
    esac
}

bad=0
while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"${line#*:}")
    case $file in
        src/*)
            from=$(cut -d/ -f2 <<<"$file")
            [ "$target" = support ] && continue # test fixtures
            fr=$(rank "$from")
            tr=$(rank "$target")
            if [ "$tr" -lt 0 ] || [ "$tr" -gt "$fr" ] ||
                { [ "$tr" -eq "$fr" ] && [ "$target" != "$from" ]; }; then
                echo "$file includes $target/ (a higher layer or a peer)" >&2
                bad=1
            fi
            ;;
        tools/*)
            case $target in
                platform | config | server | support) ;;
                *)
                    echo "$file includes $target/ (the tools use platform and config only)" >&2
                    bad=1
                    ;;
            esac
            ;;
    esac
done < <(git ls-files -co --exclude-standard 'src/*.h' 'src/*.cpp' 'tools/*.h' 'tools/*.cpp' |
    xargs grep -HE '^#include "[a-z_]+/' || true)

# Background work goes through the worker pool (docs/THREADING.md): threads,
# locks and condition variables of their own live only in the platform layer
# and the window's code. Tests may use them to drive what they test.
while IFS= read -r hit; do
    echo "$hit: a thread or lock outside src/platform and src/ui (use the worker pool)" >&2
    bad=1
done < <(git ls-files -co --exclude-standard 'src/*.h' 'src/*.cpp' |
    grep -vE '^src/(platform|ui)/|_test\.cpp$|_test_support\.h$' |
    xargs grep -nE 'std::(thread|jthread|mutex|shared_mutex|condition_variable|async)\b|<(thread|mutex|condition_variable|future)>' || true)
exit $bad
