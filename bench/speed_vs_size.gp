# Speed against packed size, one point per tool for compressing and one for
# restoring. compare_tools.py --plot writes the data and calls this with
#   gnuplot -e "datafile='...'; outfile='...'; machine='...'; commit='...'; run='...'" speed_vs_size.gp
# The data has one line per tool: "name" packed_percent compress_mb_s restore_mb_s
# compress_label_side restore_label_side (0: the label right of its point,
# 1: left of it, 2: below it, so that labels of points close together do
# not cover each other).
set terminal svg size 780,500 dynamic font "sans,12" background rgb "white"
set output outfile
set title "Whole runs over the corpus, file to file (up and left is better)\n" . \
          "{/*0.75 " . machine . "; " . commit . "}\n{/*0.75 " . run . "}"
set xlabel "packed size, % of input"
set ylabel "MB/s of uncompressed bytes (logarithmic scale)"
set logscale y
set autoscale yfix
set ytics (25, 50, 100, 200, 300, 500, 700, 1000, 1500, 2000, 3000, 5000)
set mytics 1
set grid xtics ytics
set key bottom right box opaque
set offsets graph 0.08, graph 0.2, graph 0.15, graph 0.15
set style line 1 pointtype 7 pointsize 1.3 linecolor rgb "#1f77b4"
set style line 2 pointtype 5 pointsize 1.3 linecolor rgb "#d62728"
at(side, wanted, y) = (side == wanted ? y : NaN)
plot datafile using 2:3 with points linestyle 1 title "compress", \
     ''       using 2:(at($5, 0, $3)):1 with labels left offset char 1,0 notitle, \
     ''       using 2:(at($5, 1, $3)):1 with labels right offset char -1,0 notitle, \
     ''       using 2:(at($5, 2, $3)):1 with labels center offset char 0,-1 notitle, \
     ''       using 2:4 with points linestyle 2 title "restore", \
     ''       using 2:(at($6, 0, $4)):1 with labels left offset char 1,0 notitle, \
     ''       using 2:(at($6, 1, $4)):1 with labels right offset char -1,0 notitle, \
     ''       using 2:(at($6, 2, $4)):1 with labels center offset char 0,-1 notitle
