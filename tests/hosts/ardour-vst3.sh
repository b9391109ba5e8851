# Sourced by the Ardour checks that use the VST3: makes a bundle known to Ardour 7 in the HOME of
# the run, as a user's rescan does.
ardourVst3Scanner=/usr/lib/ardour7/ardour-vst3-scanner

# Ardour finds VST3 plug-ins by its scanner's cache, which it takes only when it is newer than
# the plug-in's files: a copy of the bundle dated a minute back, then the scan.
ardour_know_vst3() { # bundle
    mkdir -p "$HOME/.vst3"
    cp -R "$1" "$HOME/.vst3/"
    find "$HOME/.vst3" -exec touch -d '-1 minute' {} +
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout -k 5 60 "$ardourVst3Scanner" -q \
        "$HOME/.vst3/$(basename "$1")" || fail "Ardour's VST3 scanner does not take the bundle"
}
