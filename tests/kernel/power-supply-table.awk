# The uevent lines of the supplies as one table: a row per property, a column per supply.
/^\/sys\/class\/power_supply\// { n = split($0, p, "/"); supply = p[n]; supplies[++count] = supply; next }
/^  POWER_SUPPLY_/ {
  line = substr($0, 16); eq = index(line, "=")
  key = tolower(substr(line, 1, eq - 1)); value = substr(line, eq + 1)
  if (!(key in seen)) { seen[key] = 1; keys[++nkeys] = key }
  cell[supply, key] = value
}
END {
  printf "%-24s", "/sys/class/power_supply"
  for (s = 1; s <= count; s++) printf "  %-13s", supplies[s]
  printf "\n"
  for (k = 1; k <= nkeys; k++) {
    printf "%-24s", keys[k]
    for (s = 1; s <= count; s++) printf "  %-13s", ((supplies[s], keys[k]) in cell) ? cell[supplies[s], keys[k]] : "-"
    printf "\n"
  }
}
