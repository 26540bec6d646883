# The cost curves of bench/scale: gnuplot -e "dat='...'; png='...'; engine='...'" bench/scale.gnuplot
# Columns of dat: tasks list_cpu_us all_cpu_us (server + database) list_rss_mb all_rss_mb list_rate all_rate all_tasks
set terminal pngcairo size 1100,480 font ",10"
set output png
set multiplot layout 1,2 title sprintf("tarvolo cost curves (%s): a fresh database and server per size", engine)

set logscale xy
set xlabel "tasks in the database"
set format x "10^{%L}"
set format y "10^{%L}"
set xrange [500:2000000]
set grid
set key bottom right box opaque
# What the targets look like: flat through the first list point, linear through the last
# /tasks/all point (at the small end its fixed cost per request hides the slope).
stats dat using 2 nooutput
flat = STATS_min
stats dat using 1 nooutput
x1 = STATS_max
stats dat using 3 nooutput
y1 = STATS_max
set ylabel "CPU microseconds per request (server + database)"
plot dat using 1:2 with linespoints lw 2 pt 7 title "GET /lists/1 (a fixed list of 100 tasks)", \
     dat using 1:3 with linespoints lw 2 pt 5 title "GET /tasks/all (user 1 sees 1% of the tasks)", \
     flat with lines dt 3 lc rgb "gray40" title "flat", \
     y1 * x / x1 with lines dt 2 lc rgb "gray40" title "linear"

set ylabel "server peak RSS, MB"
set format y "%g"
set key top left box opaque
plot dat using 1:4 with linespoints lw 2 pt 7 title "after GET /lists/1", \
     dat using 1:5 with linespoints lw 2 pt 5 title "after GET /tasks/all"
unset multiplot
