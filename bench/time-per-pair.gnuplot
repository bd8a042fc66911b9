# The plot of the benchmark's results: gnuplot -e "results='DIR'" time-per-pair.gnuplot
set terminal pngcairo size 800,500
set output results.'/time-per-pair.png'
set title 'Time per delivered pair (median of interleaved runs)'
set logscale xy
set xlabel 'delivered pairs'
set ylabel 'microseconds per pair'
set key top right
set grid
set datafile missing '?'
plot results.'/time-per-pair.dat' using 1:5 with linespoints title 'shell loop (mv -n)', \
     '' using 1:4 with linespoints title 'python script', \
     '' using 1:2 with linespoints title 'glent', \
     '' using 1:3 with linespoints title 'floor'
