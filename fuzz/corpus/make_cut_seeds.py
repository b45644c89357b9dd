"""Seeds of the CUT fuzz target from the test fixtures: [palette length, 16 bits
little-endian][palette file][image file] (python3 fuzz/corpus/make_cut_seeds.py)."""
import os
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'data', 'cut')
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'cut')
os.makedirs(out, exist_ok=True)
for folder in ('', 'own', 'hostile'):
    d = os.path.join(root, folder)
    for name in sorted(os.listdir(d)):
        if not name.endswith('.cut'):
            continue
        image = open(os.path.join(d, name), 'rb').read()
        pal_path = os.path.join(d, name[:-4] + '.pal')
        pal = open(pal_path, 'rb').read() if os.path.exists(pal_path) else b''
        with open(os.path.join(out, (folder + '_' if folder else '') + name[:-4] + '.seed'), 'wb') as f:
            f.write(struct.pack('<H', len(pal)) + pal + image)
