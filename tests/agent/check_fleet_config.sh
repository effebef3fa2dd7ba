#!/usr/bin/env bash
# The scrape job that docs/fleet.md gives (its first YAML block that starts
# with scrape_configs:) is a configuration Prometheus accepts, with a
# sample_limit of at least 20,000: two samples for each of the 10,000
# devices that one agent keeps at most. Checked with promtool.
#
#   check_fleet_config.sh DOCS_FLEET_MD
set -euo pipefail
document=$1
if ! command -v promtool >/dev/null; then
    if [[ ${CI:-} == true ]]; then
        echo "FAIL: promtool is missing (Debian package prometheus; scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
    echo "SKIP: promtool is missing (Debian package prometheus)"
    exit 77
fi
work=$(mktemp -d /tmp/quillscan-fleet-config.XXXXXX)
trap 'rm -rf "$work"' EXIT
awk '/^```yaml$/ { inside = 1; block = ""; next }
     /^```$/ && inside { inside = 0; if (block ~ /^scrape_configs:/) { printf "%s", block; exit } next }
     inside { block = block $0 "\n" }' "$document" >"$work/prometheus.yml"
if [[ ! -s $work/prometheus.yml ]]; then
    echo "FAIL: $document has no YAML block that starts with scrape_configs:" >&2
    exit 1
fi
cat "$work/prometheus.yml"
promtool check config --syntax-only "$work/prometheus.yml"
limit=$(sed -n 's/^ *sample_limit: *\([0-9]*\).*/\1/p' "$work/prometheus.yml")
if [[ -z $limit ]] || ((limit < 20000)); then
    echo "FAIL: the scrape job's sample_limit is '${limit}', below 2 x 10,000 devices" >&2
    exit 1
fi
echo "the documented scrape job is valid, with sample_limit $limit"
