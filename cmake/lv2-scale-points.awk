# The framework's LV2 Turtle writer gives each choice's scale points as normalised values (0..1)
# while the parameter's minimum and maximum are plain (0..5 for six shapes), so a host that offers
# the scale points would pick the wrong choice. This rewrites them as plain values, the choice
# indexes.
NR == 1 && $0 == "# scale points: plain values" { done = 1 }
NR == 1 && !done { print "# scale points: plain values" }
done { print; next }
/lv2:minimum/ { minimum = $2 + 0 }
/lv2:maximum/ { maximum = $2 + 0 }
/rdf:value/ && maximum > 1 {
    value = minimum + $2 * (maximum - minimum)
    sub(/rdf:value [^ ;]+/, sprintf("rdf:value %d", value + 0.5))
}
{ print }
