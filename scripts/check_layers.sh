#!/usr/bin/env bash
# Checks that no file includes a header of a higher layer:
#   platform <- controller <- config, net, db <- install, catalogue
#     <- download, runtimes <- engine <- ui <- app
# Peers of one layer never include each other. The tools use only the
# platform layer and config (the JSON module), plus their own headers.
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
exit $bad
