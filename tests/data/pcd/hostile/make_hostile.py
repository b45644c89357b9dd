#!/usr/bin/python3
"""Small hostile Photo CD files: signatures whose planes the file does not hold. The
reader must refuse each before it allocates its planes.

  cd tests/data/pcd/hostile && /usr/bin/python3 make_hostile.py

  header_only.pcd     an image pack's signature and header sectors, nothing more
  overview_short.pcd  an overview pack ending inside its image data (sector 5 on)
"""


def pack(size, overview=False):
    data = bytearray(size)
    if overview:
        data[0:7] = b'PCD_OPA'
    else:
        data[2048:2055] = b'PCD_IPI'
    return bytes(data)


def write(name, data):
    with open(name, 'wb') as f:
        f.write(data)


write('header_only.pcd', pack(6200))
write('overview_short.pcd', pack(5 * 2048 + 3000, overview=True))
