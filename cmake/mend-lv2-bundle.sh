#!/bin/sh
# Mends the Turtle that the framework's LV2 helper has just written into the bundle $1:
# - choice scale points become plain values (see lv2-scale-points.awk);
# - the plug-in is also a doap:Project, the subject doap:maintainer and doap:release describe;
# - the empty maintainer e-mail <> (which resolves to the file's own URI) goes;
# - the preset's state key is declared as a property;
# - the UI lists ui:noUserResize as a feature and opts:interface as extension data only.
# Run on each freshly written bundle; a marker line keeps a second run harmless.
set -eu
bundle="$1"
here="$(dirname "$0")"
dsp="$bundle/dsp.ttl"
if head -n 1 "$dsp" | grep -q '^# scale points: plain values$'; then
    exit 0
fi

awk -f "$here/lv2-scale-points.awk" "$dsp" \
    | sed -e 's/^\ta lv2:Plugin ;$/\ta lv2:Plugin , doap:Project ;/' \
          -e '/^\t\tfoaf:mbox <> ;$/d' > "$dsp.new"
printf '\nplug:Program\n\ta rdf:Property ;\n\trdfs:label "Program" .\n' >> "$dsp.new"
mv "$dsp.new" "$dsp"

ui="$bundle/ui.ttl"
sed -e '/lv2:extensionData/,/;/{/^\t\tui:noUserResize ,$/d}' \
    -e '/lv2:optionalFeature/,/;/{/^\t\topts:interface ,$/d}' \
    -e 's/^\tlv2:optionalFeature$/\tlv2:optionalFeature\n\t\tui:noUserResize ,/' "$ui" > "$ui.new"
mv "$ui.new" "$ui"
