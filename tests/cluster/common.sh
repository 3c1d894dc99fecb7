# Shared by the cluster tests: a small tree of pictures with equal names in different folders, and
# the comparison of two output folders.

# make_tree DIR COUNT: COUNT small PPM pictures in DIR/d0 ... d3, named p0 ... p4 in each.
make_tree() {
  local dir=$1 count=$2 i
  for ((i = 0; i < count; i++)); do
    local sub="$dir/d$((i % 4))"
    mkdir -p "$sub"
    { printf 'P6\n%d 3\n255\n' $((3 + i % 5)); head -c $((9 * (3 + i % 5))) /dev/urandom; } > "$sub/p$((i % 5 + i / 20 * 5)).ppm"
  done
}

# same_files REF OUT: both folders hold the same names with the same bytes, nothing hidden or partial.
same_files() {
  local ref=$1 out=$2
  if ! diff -r "$ref" "$out"; then
    echo "FAIL: $out differs from $ref"
    return 1
  fi
  if [ -n "$(find "$out" -name '.*' -print -quit)" ]; then
    echo "FAIL: hidden or partial files left in $out:"
    find "$out" -name '.*'
    return 1
  fi
  echo "ok: $(find "$out" -type f | wc -l) files equal to one run"
}
