"""What a photo importer asks of a camera through python3-gphoto2, written one line per
finding ("key value..."; a file's line is "file NAME key=value ...") for the test to
check against klycam's files:

    photo_importer.py OUTPUT_FOLDER

Every folder below the storage's base folder is walked, as importers look for DCIM, and
every file is downloaded (normal and preview) into OUTPUT_FOLDER; then one picture is
taken and downloaded too."""
import os
import sys

import gphoto2 as gp


def field(fields, bit, value):
    return str(value) if fields & bit else "-"


def info_of(info):
    f, p = info.file, info.preview
    return [
        "size=" + field(f.fields, gp.GP_FILE_INFO_SIZE, f.size),
        "type=" + field(f.fields, gp.GP_FILE_INFO_TYPE, f.type),
        "width=" + field(f.fields, gp.GP_FILE_INFO_WIDTH, f.width),
        "height=" + field(f.fields, gp.GP_FILE_INFO_HEIGHT, f.height),
        "mtime=" + field(f.fields, gp.GP_FILE_INFO_MTIME, f.mtime),
        "preview_size=" + field(p.fields, gp.GP_FILE_INFO_SIZE, p.size),
        "preview_type=" + field(p.fields, gp.GP_FILE_INFO_TYPE, p.type),
    ]


def fetch(camera, folder, name, kind, path, tag):
    data = camera.file_get(folder, name, kind)
    with open(path, "wb") as out:
        out.write(memoryview(data.get_data_and_size()))
    return [tag + "_mime=" + data.get_mime_type(),
            tag + "_length=" + str(os.path.getsize(path))]


def describe(camera, folder, name, out, tag="file"):
    words = [tag, name, "folder=" + folder] + info_of(camera.file_get_info(folder, name))
    words += fetch(camera, folder, name, gp.GP_FILE_TYPE_NORMAL, os.path.join(out, name),
                   "normal")
    words += fetch(camera, folder, name, gp.GP_FILE_TYPE_PREVIEW,
                   os.path.join(out, "preview_" + name + ".png"), "preview")
    print(" ".join(words))


def main():
    out = sys.argv[1]
    for name, port in gp.check_result(gp.gp_camera_autodetect()):
        print("detected", port, name)
    camera = gp.Camera()
    camera.init()
    storages = camera.get_storageinfo()
    for s in storages:
        print("storage", s.basedir, s.capacitykbytes, s.freekbytes)
    folders = [storages[0].basedir]
    for folder in folders:
        below = [n for n, _ in camera.folder_list_folders(folder)]
        folders += [os.path.join(folder, n) for n in below]
        for name, _ in camera.folder_list_files(folder):
            describe(camera, folder, name, out)
    print("folders", " ".join(folders))
    taken = camera.capture(gp.GP_CAPTURE_IMAGE)
    print("captured", taken.folder, taken.name)
    describe(camera, taken.folder, taken.name, out, "taken")
    print("listed", " ".join(n for n, _ in camera.folder_list_files(taken.folder)))
    camera.exit()


if __name__ == "__main__":
    main()
