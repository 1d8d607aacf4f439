# The click-to-texts plot of one run's reads. bench/report writes the settings it reads
# (csv, run, reads, missed_note, click_bound, silent_read, wire, poll) into plot.gp:
#   gnuplot RESULTS_DIR/plot.gp bench/click_to_texts.gp
# The bound and the reference lines are named in the key, not on the plot, so that no label
# hides a point; the y axis leaves room above the bound line and grows when a read took
# longer, so that no point is ever cut off.
set terminal pngcairo size 1100,1250 font "DejaVu Sans,11"
set output "bench/click_to_texts.png"
set datafile separator ","
set datafile missing ""
set grid
set key outside bottom center vertical
set multiplot layout 2,1 \
  title sprintf("Click on the read button to texts in the window: %d reads against the simulator on a pty (run %s%s)", reads, run, missed_note) \
  font ",12"
bound_title = sprintf("bound: one read turn + one poll interval = %g ms", click_bound)
set xlabel "read number"
set ylabel "time from the click (ms)"
set xrange [0:reads + 1]
y_top = click_bound + 150
set yrange [0:y_top<*]
set key maxrows 5
set bmargin 10
plot csv skip 1 using 1:5 with points pt 7 ps 0.9 lc rgb "#1f4e9c" title "click to texts set", \
     "" skip 1 using 1:4 with points pt 9 ps 0.8 lc rgb "#e07000" title "click to reply read by the link thread", \
     click_bound with lines lc rgb "#c00000" lw 2 dt 2 title bound_title, \
     silent_read with lines lc rgb "#606060" lw 1.5 dt 3 title sprintf("one silent read turn = %g ms", silent_read), \
     wire with lines lc rgb "#008000" lw 1.5 dt 3 title sprintf("wire time of request and reply = %.1f ms (a pty has none)", wire)
set xlabel sprintf("poll timer phase at the click (ms since its last tick; interval %g ms)", poll)
set ylabel "click to texts set (ms)"
set xrange [0:poll]
set key maxrows 2
set bmargin 7
plot csv skip 1 using 2:5 with points pt 7 ps 0.9 lc rgb "#1f4e9c" title "one read (the first has no phase: the timer starts with it)", \
     click_bound with lines lc rgb "#c00000" lw 2 dt 2 title bound_title
unset multiplot
