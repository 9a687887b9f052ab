#!/usr/bin/python3
"""Prints the cells of one sheet of a spreadsheet workbook, one row per line.

Usage: workbook_cells.py WORKBOOK SHEET
Each cell is written as STYLE:TYPE:TEXT (with "+N" after the style for a cell merged
across N further columns); cells are separated by "|". Reads the file with xml.etree, an
independent parser, so the test compares what a reader of the format sees.
"""
import sys
import xml.etree.ElementTree as ET

NS = "urn:schemas-microsoft-com:office:spreadsheet"


def q(name):
    return "{%s}%s" % (NS, name)


def main():
    path, sheet = sys.argv[1], sys.argv[2]
    root = ET.parse(path).getroot()
    for ws in root.findall(q("Worksheet")):
        if ws.get(q("Name")) != sheet:
            continue
        for row in ws.find(q("Table")).findall(q("Row")):
            cells = []
            for c in row.findall(q("Cell")):
                style = c.get(q("StyleID"))
                merge = c.get(q("MergeAcross"))
                if merge is not None:
                    style += "+" + merge
                data = c.find(q("Data"))
                cells.append("%s:%s:%s" % (style, data.get(q("Type")), data.text or ""))
            print("|".join(cells))
        return 0
    print("no sheet " + sheet, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
