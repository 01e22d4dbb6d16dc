"""Reads a Windows Installer package's tables with msitools' msiinfo (for scripts/check-msi and
scripts/msi-file-versions)."""
import subprocess


def table(msi, name):
    """The table's rows as dicts by column name; no rows when the package lacks the table."""
    listing = subprocess.run(["msiinfo", "tables", msi], capture_output=True, text=True, check=True).stdout.split()
    if name not in listing:
        return []
    text = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True, check=True).stdout
    lines = text.split("\n")
    columns = lines[0].rstrip("\r").split("\t")
    rows = []
    for line in lines[3:]:
        line = line.rstrip("\r")
        if line:
            values = line.split("\t")
            rows.append(dict(zip(columns, values + [""] * (len(columns) - len(values)))))
    return rows


def long_name(default_dir):
    """A Directory or File name column's long name ("short|long", "target:source")."""
    target = default_dir.split(":")[0]
    return target.split("|")[-1]
